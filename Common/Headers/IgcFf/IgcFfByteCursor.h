#pragma once
// A forward cursor over a buffered reader for the codecs that decode a
// stream of small codes (PCX rows, PICT opcodes and rows): bytes are taken
// from a chunk of the reader's window at a time, so that a byte costs a
// comparison. Every chunk is a checked read of the reader: a code past the
// file's end raises its end-of-file error, never a read beyond it.
#include <algorithm>
#include <cstdint>

#include "IgcFf/IgcFfFileBuffered__.h"

class IgcFfByteCursor {
 public:
  IgcFfByteCursor(IgcFfFileBuffered__* in, std::int64_t position) : in_(in), pos_(position) {}

  std::int64_t position() const noexcept { return pos_ + at_; }
  void seek(std::int64_t position) noexcept {
    pos_ = position;
    at_ = fill_ = 0;
  }
  unsigned byte() {
    if (at_ == fill_) refill();
    return buf_[at_++];
  }
  unsigned be16() {
    const unsigned hi = byte();
    return (hi << 8) | byte();
  }
  std::uint32_t be32() {
    const std::uint32_t hi = be16();
    return (hi << 16) | be16();
  }
  // n bytes into dest.
  void read(unsigned char* dest, std::int64_t n) {
    while (n > 0) {
      if (at_ == fill_) refill();
      const int take = static_cast<int>(std::min<std::int64_t>(n, fill_ - at_));
      std::copy_n(buf_ + at_, take, dest);
      at_ += take;
      dest += take;
      n -= take;
    }
  }
  // Moves n bytes on; a negative n, or a position past the end, raises the
  // reader's end-of-file error.
  void skip(std::int64_t n) {
    const std::int64_t to = position() + n;
    if (n < 0 || to > in_->length()) {
      unsigned char b;
      in_->read(&b, 1, in_->length());
    }
    seek(to);
  }

 private:
  void refill() {
    pos_ += at_;
    at_ = fill_ = 0;
    // At least one byte: at the end that read raises the error.
    const int n = static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(kChunk, in_->length() - pos_)));
    in_->read(buf_, n, pos_);
    fill_ = n;
  }

  static constexpr int kChunk = IgcFfFileBuffered__::kWindowSize;
  IgcFfFileBuffered__* in_;
  std::int64_t pos_;  // file position of buf_[0]
  int at_ = 0, fill_ = 0;
  unsigned char buf_[kChunk];
};
