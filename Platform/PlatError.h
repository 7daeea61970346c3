#pragma once
// System errors: errno mapped to the Win32 codes the engine compares, the
// calling thread's last error, and the system's text for a code.

#include <cstddef>

namespace Plat {

// Codes the engine compares by value.
enum ErrorCode : int {
  kErrorSuccess = 0,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorTooManyOpenFiles = 4,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorNotSameDevice = 17,
  kErrorWriteProtect = 19,
  kErrorSeek = 25,
  kErrorSharingViolation = 32,
  kErrorHandleEof = 38,
  kErrorNotSupported = 50,
  kErrorNetnameDeleted = 64,
  kErrorFileExists = 80,
  kErrorInvalidParameter = 87,
  kErrorBrokenPipe = 109,
  kErrorDiskFull = 112,
  kErrorInsufficientBuffer = 122,
  kErrorModNotFound = 126,
  kErrorProcNotFound = 127,
  kErrorDirNotEmpty = 145,
  kErrorAlreadyExists = 183,
  kErrorFilenameExcedRange = 206,
  kErrorFileTooLarge = 223,
  kErrorInvalidAddress = 487,
  kErrorOperationAborted = 995,
  kErrorIoPending = 997,
  kErrorIoDevice = 1117,
  kErrorCantResolveFilename = 1921,
};

// An errno with no Win32 counterpart keeps its number under this flag
// (the Win32 "application-defined code" bit).
constexpr int kErrnoCodeFlag = 0x20000000;

// The Win32 code for an errno value.
int errorFromErrno(int err) noexcept;
// True for a code made by errorFromErrno from an errno without a Win32 code.
inline bool isErrnoCode(int code) noexcept { return (code & kErrnoCodeFlag) != 0 && code > 0; }

// The calling thread's last error (GetLastError / SetLastError).
int lastError() noexcept;
void setLastError(int code) noexcept;
// Maps errno (or the given error number, for calls that return one) into the
// calling thread's last error and returns the code.
int captureErrno() noexcept;
int captureErrno(int err) noexcept;

// Copies the system's text for a code (below 10000, or an errno code) into
// buf, truncated to size; false, with buf empty, when the system has none.
bool errorText(int code, char* buf, std::size_t size) noexcept;

}  // namespace Plat
