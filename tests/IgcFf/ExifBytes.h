#pragma once
// Builders of TIFF directories for the Exif tests (hand-made bytes, both byte orders).

#include <cstdint>
#include <string>
#include <vector>

namespace ExifBytes {

// Numbers in the file's byte order: "MM" big-endian, "II" little-endian.
inline std::string u16(unsigned v, bool mm) { return mm ? std::string{char(v >> 8), char(v)} : std::string{char(v), char(v >> 8)}; }
inline std::string u32(std::uint32_t v, bool mm) {
  return mm ? u16(v >> 16, true) + u16(v & 0xFFFF, true) : u16(v & 0xFFFF, false) + u16(v >> 16, false);
}

struct Entry {
  unsigned tag, type;
  std::uint32_t count;
  std::string value;  // the value's bytes in file order; more than 4 go after the directory
  std::int64_t offset = -1;  // an explicit value offset instead
};

constexpr int kBase = 12;
constexpr int kDir = 8;

// A TIFF structure: the header, the directory at offset 8, then the values
// that do not fit their entries. With a first directory, that one comes at 8
// holding only the Exif pointer, and the Exif directory at 26.
inline std::string exifTiff(bool mm, const std::vector<Entry>& entries, std::uint32_t next = 0, int declared = -1,
                            bool firstDirectory = false) {
  const std::uint32_t at = firstDirectory ? 26 : kDir;
  std::string head = std::string(mm ? "MM" : "II") + u16(42, mm) + u32(kDir, mm);
  if (firstDirectory) head += u16(1, mm) + u16(34665, mm) + u16(4, mm) + u32(1, mm) + u32(at, mm) + u32(0, mm);
  const std::size_t n = declared < 0 ? entries.size() : static_cast<std::size_t>(declared);
  std::string dir = u16(static_cast<unsigned>(n), mm);
  std::string values;
  const std::size_t valuesAt = at + 2 + 12 * entries.size() + 4;
  for (const Entry& e : entries) {
    dir += u16(e.tag, mm) + u16(e.type, mm) + u32(e.count, mm);
    if (e.offset >= 0) {
      dir += u32(static_cast<std::uint32_t>(e.offset), mm);
    } else if (e.value.size() <= 4) {
      dir += e.value + std::string(4 - e.value.size(), '\0');
    } else {
      dir += u32(static_cast<std::uint32_t>(valuesAt + values.size()), mm);
      values += e.value;
    }
  }
  return head + dir + u32(next, mm) + values;
}

}  // namespace ExifBytes
