#include "Igc/IgcSysErrno.h"

#include <cstdlib>
#include <cstring>

#include "Igc/IgcException.h"
#include "Igc/IgcString.h"
#include "Platform/PlatError.h"

namespace {

constexpr const char* kUnrecognized = "(unrecognized system error number)";

struct SocketText {
  int code;
  const char* text;
};

constexpr SocketText kSocketTexts[] = {
    {10004, "Interrupted function call."},
    {10013, "Permission denied."},
    {10014, "Bad address."},
    {10022, "Invalid argument."},
    {10024, "Too many open files."},
    {10035, "Resource temporarily unavailable."},
    {10036, "Operation now in progress."},
    {10037, "Operation already in progress."},
    {10038, "Socket operation on non-socket."},
    {10039, "Destination address required."},
    {10040, "Message too long."},
    {10041, "Protocol wrong type for socket."},
    {10042, "Bad protocol option."},
    {10043, "Protocol not supported."},
    {10044, "Socket type not supported."},
    {10045, "Operation not supported."},
    {10046, "Protocol family not supported."},
    {10047, "Address family not supported by protocol family."},
    {10048, "Address already in use."},
    {10049, "Cannot assign requested address."},
    {10050, "Network is down."},
    {10051, "Network is unreachable."},
    {10052, "Network dropped connection on reset."},
    {10053, "Software caused connection abort."},
    {10054, "Connection reset by peer."},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected."},
    {10057, "Socket is not connected."},
    {10058, "Cannot send after socket shutdown."},
    {10060, "Connection timed out"},
    {10061, "Connection refused."},
    {10064, "Host is down"},
    {10065, "No route to host."},
    {10067, "Too many processes"},
    {11001, "Host not found"},
};

}  // namespace

const char* IgcSocketErrorText(int code) noexcept {
  for (const SocketText& row : kSocketTexts)
    if (row.code == code) return row.text;
  return nullptr;
}

IgcSysErrno& IgcSysErrno::operator=(const IgcSysErrno& other) noexcept {
  if (this != &other) {
    std::free(text_);
    text_ = nullptr;
    once_.done.store(0, std::memory_order_relaxed);
    code_ = other.code_;
  }
  return *this;
}

IgcSysErrno::~IgcSysErrno() { std::free(text_); }

IgcSysErrno IgcSysErrno::last() noexcept { return IgcSysErrno(Plat::lastError()); }

const char* IgcSysErrno::text() const noexcept {
  // The entry for an unrecognized code is posted by the thread that built the
  // text, after the once record is left: a dump under "IgcException::QLock"
  // may be waiting on the record.
  bool unrecognized = false;
  once_.call([&] { unrecognized = build(); });
  if (unrecognized) IgcPostUnrecognizedSysErrno(code_);
  // text_ is null only when its copy could not be allocated.
  if (text_) return text_;
  const char* socket = IgcSocketErrorText(code_);
  return socket ? socket : kUnrecognized;
}

bool IgcSysErrno::build() const noexcept {
  // No network message library here: codes 2100-2999 take the system texts like
  // every other code below 10000, which have none for them.
  const char* found = nullptr;
  char buf[512];
  if (code_ < 10000 || Plat::isErrnoCode(code_)) {
    if (Plat::errorText(code_, buf, sizeof buf)) found = buf;
  } else {
    found = IgcSocketErrorText(code_);
  }
  text_ = IgcStrDupMalloc(found ? found : kUnrecognized);
  return !found;
}
