/*
 * Translates errno values into Win32-style codes, keeps the latest code of each thread, and turns
 * codes back into text. One table serves both directions, so the order of its rows decides the
 * result wherever a code or an errno occurs twice. A failing call's errno goes through
 * captureErrno, which maps it and stores the code for lastError to return on the same thread. An
 * errno without a row is carried inside a flagged code, from which errorText can recover it.
 */
#include "Platform/PlatError.h"

#include <cerrno>
#include <cstring>

namespace Plat {

namespace {

struct ErrnoRow {
  int code;          // Win32 code
  int err;           // errno, 0 when the code has none
  const char* text;  // fixed text where no errno fits, else null
};

// errno to Win32. The first row of a code gives its text; the first row of an
// errno gives its code.
constexpr ErrnoRow kRows[] = {
    {kErrorSuccess, 0, nullptr},
    {kErrorFileNotFound, ENOENT, nullptr},
    {kErrorPathNotFound, ENOTDIR, nullptr},
    {kErrorTooManyOpenFiles, EMFILE, nullptr},
    {kErrorTooManyOpenFiles, ENFILE, nullptr},
    {kErrorAccessDenied, EACCES, nullptr},
    {kErrorAccessDenied, EPERM, nullptr},
    {kErrorAccessDenied, EISDIR, nullptr},
    {kErrorInvalidHandle, EBADF, nullptr},
    {kErrorNotEnoughMemory, ENOMEM, nullptr},
    {kErrorNotSameDevice, EXDEV, nullptr},
    {kErrorWriteProtect, EROFS, nullptr},
    {kErrorSeek, ESPIPE, nullptr},
    {kErrorSharingViolation, EBUSY, nullptr},
    {kErrorSharingViolation, ETXTBSY, nullptr},
    {kErrorHandleEof, 0, "Reached the end of the file."},
    {kErrorNotSupported, EOPNOTSUPP, nullptr},
    {kErrorNotSupported, ENOSYS, nullptr},
    {kErrorNetnameDeleted, 0, "The specified network name is no longer available."},
    {kErrorFileExists, EEXIST, nullptr},
    {kErrorInvalidParameter, EINVAL, nullptr},
    {kErrorBrokenPipe, EPIPE, nullptr},
    {kErrorDiskFull, ENOSPC, nullptr},
    {kErrorDiskFull, EDQUOT, nullptr},
    {kErrorInsufficientBuffer, ERANGE, nullptr},
    {kErrorModNotFound, 0, "The specified module could not be found."},
    {kErrorProcNotFound, 0, "The specified procedure could not be found."},
    {kErrorDirNotEmpty, ENOTEMPTY, nullptr},
    {kErrorAlreadyExists, 0, "Cannot create a file when that file already exists."},
    {kErrorFilenameExcedRange, ENAMETOOLONG, nullptr},
    {kErrorFileTooLarge, EFBIG, nullptr},
    {kErrorInvalidAddress, EFAULT, nullptr},
    {kErrorOperationAborted, ECANCELED, nullptr},
    {kErrorIoPending, EINPROGRESS, nullptr},
    {kErrorIoDevice, EIO, nullptr},
    {kErrorCantResolveFilename, ELOOP, nullptr},
    // Socket errors keep the Windows socket codes; their texts are the engine's table.
    {10004, EINTR, nullptr},
    {10035, EAGAIN, nullptr},
    {10037, EALREADY, nullptr},
    {10038, ENOTSOCK, nullptr},
    {10039, EDESTADDRREQ, nullptr},
    {10040, EMSGSIZE, nullptr},
    {10041, EPROTOTYPE, nullptr},
    {10042, ENOPROTOOPT, nullptr},
    {10043, EPROTONOSUPPORT, nullptr},
    {10044, ESOCKTNOSUPPORT, nullptr},
    {10046, EPFNOSUPPORT, nullptr},
    {10047, EAFNOSUPPORT, nullptr},
    {10048, EADDRINUSE, nullptr},
    {10049, EADDRNOTAVAIL, nullptr},
    {10050, ENETDOWN, nullptr},
    {10051, ENETUNREACH, nullptr},
    {10052, ENETRESET, nullptr},
    {10053, ECONNABORTED, nullptr},
    {10054, ECONNRESET, nullptr},
    {10055, ENOBUFS, nullptr},
    {10056, EISCONN, nullptr},
    {10057, ENOTCONN, nullptr},
    {10058, ESHUTDOWN, nullptr},
    {10060, ETIMEDOUT, nullptr},
    {10061, ECONNREFUSED, nullptr},
    {10064, EHOSTDOWN, nullptr},
    {10065, EHOSTUNREACH, nullptr},
};

// One slot per thread, starting at 0, so a failure on one thread never overwrites the code another
// has yet to read. Nothing here resets it on success.
thread_local int tLastError = 0;

void copyText(const char* text, char* buf, std::size_t size) noexcept {
  if (size == 0) return;
  std::size_t n = std::strlen(text);
  // Keeps a byte for the terminator: a 7-character text in a 4-byte buffer is cut to 3 characters
  // and the zero.
  if (n >= size) n = size - 1;
  std::memcpy(buf, text, n);
  buf[n] = '\0';
}

bool errnoText(int err, char* buf, std::size_t size) noexcept {
  if (err != 0 && !strerrorname_np(err)) return false;  // not an errno the system knows
  char local[256];
  // The GNU strerror_r returns the text's address, which may be a static string instead of local,
  // so the returned pointer is what gets copied.
  copyText(strerror_r(err, local, sizeof local), buf, size);
  return true;
}

}  // namespace

int errorFromErrno(int err) noexcept {
  if (err == 0) return kErrorSuccess;
  for (const ErrnoRow& row : kRows)
    if (row.err == err) return row.code;
  // The mask keeps the errno's bits below the flag, and errorText strips the flag to get them
  // back.
  return kErrnoCodeFlag | (err & (kErrnoCodeFlag - 1));
}

int lastError() noexcept { return tLastError; }

void setLastError(int code) noexcept { tLastError = code; }

// Call it before anything else that may change errno.
int captureErrno() noexcept { return captureErrno(errno); }

int captureErrno(int err) noexcept {
  tLastError = errorFromErrno(err);
  return tLastError;
}

bool errorText(int code, char* buf, std::size_t size) noexcept {
  if (size > 0) buf[0] = '\0';
  if (isErrnoCode(code)) return errnoText(code & ~kErrnoCodeFlag, buf, size);
  // Socket codes have rows but get no text here: EAGAIN maps to 10035, for which this returns
  // false with an empty buffer.
  if (code < 0 || code >= 10000) return false;
  for (const ErrnoRow& row : kRows) {
    if (row.code != code) continue;
    // Fixed text must be tried before the errno: these rows hold err 0, which errnoText would
    // accept and describe as success.
    if (row.text) {
      copyText(row.text, buf, size);
      return true;
    }
    // The first matching row settles the text, so kErrorAccessDenied is described by EACCES even
    // when it came from EPERM or EISDIR.
    return errnoText(row.err, buf, size);
  }
  return false;
}

}  // namespace Plat
