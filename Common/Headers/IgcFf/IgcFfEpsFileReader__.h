#pragma once
// Byte and line access to a document of an EPS file through a read-ahead
// window. Positions are relative to the document's base; the window is
// refilled only when a position falls outside it, and shrinks near the end
// of the file. A read past the end raises the file layer's end-of-file error.
#include <cstdint>
#include <vector>

#include "Igc/IgcRefCount.h"
#include "IgcIo/IgcFileRaw.h"

class IgcFfEpsFileReader__ : public IgcRefCount {
 public:
  static IgcSmartPointer<IgcFfEpsFileReader__> create(IgcFileRaw* file, std::int64_t base, int bufferSize);
  // A new reader over the same file with the same base, end and window.
  IgcSmartPointer<IgcFfEpsFileReader__> clone() const;

  // The byte at pos.
  char byteAt(std::int64_t pos) {
    if (pos < windowStart_ || pos >= windowStart_ + windowLength_) fill(pos);
    return static_cast<char>(window_[static_cast<std::size_t>(pos - windowStart_)]);
  }
  // Copies the characters of the line at pos into dst (count + 1 bytes) and
  // terminates them: CR, LF or CR LF end a line and are consumed but not
  // stored; the end of the file ends the last line. A line longer than count
  // comes in pieces of count characters (whole is then false until its last
  // piece). Returns the characters stored; at the end of the file, raises.
  int readLine(std::int64_t& pos, char* dst, int count, bool* whole = nullptr);
  // Moves pos past the rest of the line at pos.
  void skipLine(std::int64_t& pos);
  // readLine of at most count characters, the rest of a longer line skipped:
  // a long line stays one line.
  int readCutLine(std::int64_t& pos, char* dst, int count) {
    bool whole = true;
    const int n = readLine(pos, dst, count, &whole);
    if (!whole) skipLine(pos);
    return n;
  }
  // n bytes at pos, straight from the file when they pass the window.
  void read(void* dst, std::int64_t n, std::int64_t pos);
  // Raises the end-of-file error unless n bytes at pos lie in the file.
  void require(std::int64_t n, std::int64_t pos) const {
    if (n < 0 || pos < 0 || n > end_ - pos) endOfFile();
  }

  // The bytes of the document from base to the end of the file.
  std::int64_t end() const noexcept { return end_; }
  IgcFileRaw* file() const noexcept { return file_.get(); }

 private:
  IgcFfEpsFileReader__(IgcFileRaw* file, std::int64_t base, int bufferSize);
  void fill(std::int64_t pos);
  [[noreturn]] void endOfFile() const;

  IgcSmartPointer<IgcFileRaw> file_;
  std::vector<unsigned char> window_;
  std::int64_t end_ = 0;
  std::int64_t base_ = 0;
  std::int64_t windowStart_ = 0;
  std::int64_t windowLength_ = 0;
};
