/*
 * Gives random access and line reading on one document that starts at byte base_ of a raw file.
 * Callers pass positions relative to that start, and base_ is added only when the file itself is
 * read. One buffered window, loaded by fill, lets read copy bytes without going back to the file.
 */
#include "IgcFf/IgcFfEpsFileReader__.h"

#include <algorithm>
#include <cstring>

#include "IgcFf/IgcFfEpsException.h"
#include "IgcIo/IgcIoException.h"

// The window starts its own length before position 0, so at first it covers no valid position.
// That start is taken from window_.size(), so window_ must be declared before windowStart_.
IgcFfEpsFileReader__::IgcFfEpsFileReader__(IgcFileRaw* file, std::int64_t base, int bufferSize)
    : file_(file),
      window_(static_cast<std::size_t>(std::max(bufferSize, 16))),
      end_(std::max<std::int64_t>(0, file->size() - base)),
      base_(base),
      windowStart_(-static_cast<std::int64_t>(window_.size())) {}

IgcSmartPointer<IgcFfEpsFileReader__> IgcFfEpsFileReader__::create(IgcFileRaw* file, std::int64_t base,
                                                                   int bufferSize) {
  return IgcSmartPointer<IgcFfEpsFileReader__>(new IgcFfEpsFileReader__(file, base, bufferSize));
}

// The clone shares the file but owns a copy of the window, so moving one window leaves the other
// alone.
IgcSmartPointer<IgcFfEpsFileReader__> IgcFfEpsFileReader__::clone() const {
  IgcSmartPointer<IgcFfEpsFileReader__> c(
      new IgcFfEpsFileReader__(file_.get(), base_, static_cast<int>(window_.size())));
  c->end_ = end_;
  c->window_ = window_;
  c->windowStart_ = windowStart_;
  c->windowLength_ = windowLength_;
  return c;
}

void IgcFfEpsFileReader__::endOfFile() const {
  IgcPathName path = file_->path();
  throw new IgcIoEx_Unexpected_EndOfFile(path.text() ? path.text() : "", IgcFfEpsHere);
}

// Loads the window from pos, cut at the end: with end_ 100 and a window of 64, pos 80 loads 20
// bytes.
void IgcFfEpsFileReader__::fill(std::int64_t pos) {
  if (pos < 0 || pos >= end_) endOfFile();
  const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(window_.size()), end_ - pos);
  // Emptied before the read, so if that throws, the half-overwritten buffer is not taken for valid
  // data.
  windowLength_ = 0;
  file_->read(window_.data(), static_cast<int>(n), base_ + pos);
  windowStart_ = pos;
  windowLength_ = n;
}

// dst needs count + 1 bytes for the closing zero. A line longer than count comes back in pieces,
// with *whole false until the last. With count 4, "abcd" plus its line end is one whole line, not
// a piece followed by an empty line.
int IgcFfEpsFileReader__::readLine(std::int64_t& pos, char* dst, int count, bool* whole) {
  if (pos >= end_) endOfFile();
  int n = 0;
  bool ended = false;
  while (n < count && pos < end_) {
    const char c = byteAt(pos);
    if (c == '\r' || c == '\n') {
      ++pos;
      if (c == '\r' && pos < end_ && byteAt(pos) == '\n') ++pos;
      ended = true;
      break;
    }
    dst[n++] = c;
    ++pos;
  }
  if (!ended && n == count && pos < end_) {
    // A piece ends where the next character ends the line: take the line end.
    const char c = byteAt(pos);
    if (c == '\r' || c == '\n') {
      ++pos;
      if (c == '\r' && pos < end_ && byteAt(pos) == '\n') ++pos;
      ended = true;
    }
  }
  dst[n] = 0;
  // A last line without a line end is whole too.
  if (whole) *whole = ended || pos >= end_;
  return n;
}

// Unlike readLine, this does nothing at the end of the data instead of throwing.
void IgcFfEpsFileReader__::skipLine(std::int64_t& pos) {
  while (pos < end_) {
    const char c = byteAt(pos++);
    if (c == '\n') return;
    if (c == '\r') {
      if (pos < end_ && byteAt(pos) == '\n') ++pos;
      return;
    }
  }
}

void IgcFfEpsFileReader__::read(void* dst, std::int64_t n, std::int64_t pos) {
  require(n, pos);
  unsigned char* out = static_cast<unsigned char*>(dst);
  // The window serves a request only if it holds all of it; otherwise the bytes go straight to dst
  // and the window stays as it was.
  if (pos >= windowStart_ && pos + n <= windowStart_ + windowLength_) {
    std::memcpy(out, &window_[static_cast<std::size_t>(pos - windowStart_)], static_cast<std::size_t>(n));
    return;
  }
  // The file takes an int count, so 2.5 GiB is read as pieces of 1, 1 and 0.5 GiB.
  constexpr std::int64_t kPiece = std::int64_t{1} << 30;
  for (std::int64_t done = 0; done < n;) {
    const std::int64_t k = std::min(kPiece, n - done);
    file_->read(out + done, static_cast<int>(k), base_ + pos + done);
    done += k;
  }
}
