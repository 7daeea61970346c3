#pragma once
// A reader with a read-ahead window over an open file, for the codecs that
// read a file a few bytes at a time at arbitrary positions (PCX, PICT, GIF).
// Positions are relative to a start offset; the readable length is the
// file's size at creation minus that start. A request that leaves the
// window refills it once (at the requested position); a request larger than
// the window is served in window-sized pieces.
//
// Sizes and positions are 64-bit and every request is checked against the
// length before anything is read or copied, so a count or an offset taken
// from a file can never reach outside the file or the caller's buffer of
// count bytes.
//
// Not for two threads at once: its owner serialises the reads.

#include <cstdint>

#include "Igc/IgcBuf.h"
#include "Igc/IgcRefCount.h"
#include "IgcIo/IgcFileRaw.h"

class IgcFfFileBuffered__ : public IgcRefCount {
 public:
  // The window size every codec passes.
  static constexpr int kWindowSize = 1024;

  // A new reader over file (a strong reference is taken unless the file is
  // already being destroyed, then it reads nothing: every read of a byte
  // fails) whose position 0 is file offset start, with a window of
  // windowSize bytes (at least 1), into out. A start beyond the file's end
  // leaves nothing readable. IgcEx_LogicError for a negative start or a
  // window size below 1.
  static IgcSmartPointer<IgcFfFileBuffered__>& create(IgcSmartPointer<IgcFfFileBuffered__>& out, IgcFileRaw* file,
                                                     std::int64_t start, int windowSize = kWindowSize);

  // Copies exactly count bytes beginning at position into dest, or throws.
  // IgcIoEx_Unexpected_EndOfFile "Unexpected end of file reading file %s"
  // (the path) when position + count passes the length, or position or
  // count is negative; nothing is copied then and the window stays as it
  // was. The file's own read failures pass through. A read of 0 bytes at
  // the length succeeds.
  void read(void* dest, std::int64_t count, std::int64_t position);

  // The readable length, and the start offset.
  std::int64_t length() const noexcept { return length_; }
  std::int64_t start() const noexcept { return start_; }

 private:
  IgcFfFileBuffered__(IgcFileRaw* file, std::int64_t start, int windowSize);
  ~IgcFfFileBuffered__() override;

  // Throws the end-of-file error for this file.
  [[noreturn]] void throwEndOfFile() const;
  // Fills the window from position (< length).
  void refill(std::int64_t position);

  IgcSmartPointer<IgcFileRaw> file_;
  IgcSmartPointer<IgcBufBase> window_;
  std::int64_t length_ = 0;
  std::int64_t start_ = 0;
  std::int64_t windowPos_ = 0;  // position of the window's first byte
  int windowFill_ = 0;          // valid bytes in the window
  int windowSize_ = 0;
};
