#pragma once
// A system error number with its text, built on first request.

#include "Igc/IgcMutex.h"

class IgcSysErrno {
 public:
  explicit IgcSysErrno(int code = 0) noexcept : code_(code) {}
  // A copy takes the code only; its text is built again on request.
  IgcSysErrno(const IgcSysErrno& other) noexcept : code_(other.code_) {}
  IgcSysErrno& operator=(const IgcSysErrno& other) noexcept;
  ~IgcSysErrno();

  // The calling thread's last system error.
  static IgcSysErrno last() noexcept;

  int code() const noexcept { return code_; }
  // The text for the code, built once and kept. Never throws: a code without
  // a text gives "(unrecognized system error number)" and posts an
  // IgcEx_UnrecognizedSysErrno to "Ex Queue".
  const char* text() const noexcept;

 private:
  // Sets text_; true when the code has no text.
  bool build() const noexcept;

  int code_;
  mutable IgcOnce once_;
  mutable char* text_ = nullptr;
};

// The socket error texts (codes 10000 and above); null for other codes.
const char* IgcSocketErrorText(int code) noexcept;
