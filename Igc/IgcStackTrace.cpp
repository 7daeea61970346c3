/*
 * Captures the current stack as an array of return addresses and prints it as symbol names, one
 * per line. IgcStackTrace walks into a local array and hands it to IgcStackPrint, which asks
 * IgcStackSymbol for each name. Both the walk and the name lookup first pass through
 * IgcSymbolsInit, so callers need no set-up call. A name that cannot be found becomes an error
 * text in the same buffer.
 */
#include "Igc/IgcStackTrace.h"

#include <cstdio>
#include <cstring>
#include <iostream>

#include "Igc/IgcCoutLock.h"
#include "Igc/IgcException.h"
#include "Igc/IgcMutex.h"
#include "Igc/IgcSysErrno.h"
#include "Platform/PlatError.h"
#include "Platform/PlatStack.h"

namespace {

IgcOnce gSymbolsOnce;

constexpr const char* kSymbolError = "GetSymFromAddr Error: ";
constexpr const char* kStopMarker = "IgcMemLeak::Add";

}  // namespace

void IgcSymbolsInit() {
  IgcOnceHold hold(gSymbolsOnce);
  if (hold.building() && !Plat::symbolsInit())
    throw new IgcEx_System(IgcSysErrno::last(), IgcNewWhere("IgcStackTrace", __LINE__));
}

__attribute__((noinline)) int IgcStackWalk(void** frames, int count) {
  IgcSymbolsInit();
  if (!frames || count <= 0) return 0;
  // Slots beyond the captured depth have to read as null, since IgcStackPrint skips null slots and
  // is told no depth.
  for (int i = 0; i < count; ++i) frames[i] = nullptr;
  Plat::captureStack(frames, count, 0);
  return 0;
}

void IgcErrorText(int code, char* buffer, std::size_t size) noexcept {
  if (!buffer || size == 0) return;
  if (!Plat::errorText(code, buffer, size))
    std::snprintf(buffer, size, "[FormatMessage returned NULL for error %u]", static_cast<unsigned>(code));
  buffer[size - 1] = 0;
}

void IgcStackSymbol(const void* address, char* buffer, std::size_t size) {
  IgcSymbolsInit();
  if (!buffer || size == 0) return;
  // Names of up to 1024 characters.
  char name[1025];
  if (Plat::symbolName(address, name, sizeof name)) {
    std::snprintf(buffer, size, "%s", name);
  } else {
    int code = Plat::lastError();
    std::size_t prefix = std::strlen(kSymbolError);
    // The prefix is 22 characters long, so a failed lookup needs a buffer of at least 32 bytes; a
    // smaller one ends in IgcUnrecoverable.
    if (size < prefix + 10) IgcUnrecoverable(IgcNewWhere("IgcStackTrace", __LINE__));
    std::memcpy(buffer, kSymbolError, prefix);
    IgcErrorText(code, buffer + prefix, size - prefix);
  }
  buffer[size - 1] = 0;
}

void IgcStackPrint(std::ostream& os, void* const* frames, int count, int indent) {
  char symbol[1024];
  for (int i = count - 1; i >= 0; --i) {
    if (!frames[i]) continue;
    // A return address: the call lies just before it.
    IgcStackSymbol(static_cast<const char*>(frames[i]) - 1, symbol, sizeof symbol);
    for (int k = 0; k < indent; ++k) os << ' ';
    os << symbol << '\n';
    // The matching frame is still printed; the slots below it are left out.
    if (std::strncmp(symbol, kStopMarker, std::strlen(kStopMarker)) == 0) break;
  }
  os << std::endl;
}

void IgcStackTrace(std::ostream& os, int indent) {
  void* frames[IgcStackTraceFrames];
  int error = IgcStackWalk(frames, IgcStackTraceFrames);
  IgcStackPrint(os, frames, IgcStackTraceFrames, indent);
  if (error) {
    char text[1024];
    IgcErrorText(error, text, sizeof text);
    os << "ERROR CODE: " << error << ": " << text << std::endl;
  }
}

void IgcConsolePause() {
  if constexpr (IgcConsoleHelpersOn) {
    {
      // The lock ends with this block, so other threads can print while this one waits for the
      // key.
      IgcCoutLock lock;
      std::cout << "any key to continue:" << std::flush;
    }
    std::cin.get();
  }
}

void IgcConsoleInfo(const char* text) {
  if constexpr (IgcConsoleHelpersOn) {
    IgcCoutLock lock;
    std::cout << "<i> " << (text ? text : "") << std::endl;
  }
}
