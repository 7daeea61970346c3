#pragma once
// Builders of Photoshop resource bytes for the tests, written from the block
// layout (big-endian numbers, even-padded names and data).

#include <cstdint>
#include <cstring>
#include <string>

#include "Igc/IgcBuf.h"
#include "IgcFf/IgcFfPhotoshopResourceWriter.h"

namespace PsRes {

inline std::string be16(unsigned v) { return std::string{char(v >> 8), char(v)}; }
inline std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

// A block with the size field taken from data (or given), data padded to even.
inline std::string block(unsigned id, const std::string& name, const std::string& data, std::int64_t size = -1,
                         bool pad = true) {
  std::string b = "8BIM" + be16(id) + char(name.size()) + name;
  if (name.size() % 2 == 0) b += '\0';
  b += be32(static_cast<std::uint32_t>(size < 0 ? data.size() : size)) + data;
  if (pad && data.size() % 2) b += '\0';
  return b;
}

// One 26-byte path record: the selector and six 8.24 numbers (y, x pairs).
inline std::string knot(unsigned selector, double py, double px, double ay, double ax, double ny, double nx) {
  std::string r = be16(selector);
  for (double v : {py, px, ay, ax, ny, nx}) r += be32(static_cast<std::uint32_t>(static_cast<std::int32_t>(v * 16777216)));
  return r;
}
inline std::string lengthRecord(unsigned selector, unsigned count) { return be16(selector) + be16(count) + std::string(22, '\0'); }
inline std::string fillRecord() { return be16(6) + std::string(24, '\0'); }

// A closed triangle path: fill rule, length record, three linked knots.
inline std::string trianglePath() {
  return fillRecord() + lengthRecord(0, 3) + knot(1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1) +
         knot(1, 0.1, 0.9, 0.1, 0.9, 0.1, 0.9) + knot(1, 0.9, 0.5, 0.9, 0.5, 0.9, 0.5);
}

inline IgcSmartPointer<IgcBufBase> buffer(const std::string& bytes) {
  IgcSmartPointer<IgcBufBase> b = IgcBufBase::create(static_cast<int>(bytes.size()), 8);
  if (!bytes.empty()) std::memcpy(b->rwData(), bytes.data(), bytes.size());
  return b;
}

inline std::string text(const IgcSmartPointer<IgcBufBase>& b) {
  return b ? std::string(reinterpret_cast<const char*>(b->data()), static_cast<std::size_t>(b->count())) : std::string();
}

// A writer whose sink keeps every byte handed to write.
class StringWriter : public IgcFfPhotoshopResourceWriter {
 public:
  std::int32_t beginBlock() override { return 0; }
  std::int32_t endBlock() override { return 0; }
  std::int32_t write(std::int32_t n, const unsigned char* bytes) override {
    out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
    return n;
  }
  std::string out;
};

}  // namespace PsRes
