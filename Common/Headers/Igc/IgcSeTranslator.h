#pragma once
// Processor and system exceptions (access violations, divisions by zero,
// stack overflow) as engine exceptions thrown by pointer, so that the
// engine's handlers and the thread wrappers catch them too.
//
// The classes, codes and texts are always built. Turning the real faults
// (SIGSEGV, SIGFPE, ...) into these exceptions is a build option
// (PICTAVO_SIGNAL_TRANSLATION), off by default: signal handlers are
// process-wide and would take over the client's own and the sanitizers'.

#include "Igc/IgcException.h"
#include "Igc/IgcMutex.h"

// The system's record of an exception: code, flags, the record of the
// exception raised while handling it (or null) and the faulting address.
struct IgcExceptionRecord {
  unsigned code = 0;
  unsigned flags = 0;
  const IgcExceptionRecord* nested = nullptr;
  const void* address = nullptr;
};

// What a translator receives: the record and the processor context.
struct IgcExceptionPointers {
  const IgcExceptionRecord* record = nullptr;
  const void* context = nullptr;
};

// "%s: %s (0x%p): %s\n%s" with "Win32 Exception", the short name, the address,
// the address's symbol and the explanation, built on first use. The location
// is the static one; the cause is the exception of the nested record.
class IgcEx_Win32 : public IgcEx_LogicError {
 public:
  IgcEx_Win32(IgcWhere* where, IgcException* cause, unsigned code, unsigned flags, const void* address) noexcept;
  ~IgcEx_Win32() override;

  // A new exception for the record, with the nested record's as its cause.
  static IgcEx_Win32* fromRecord(const IgcExceptionRecord& record);

  const char* description() const override;
  unsigned code() const noexcept { return code_; }
  unsigned flags() const noexcept { return flags_; }
  const void* address() const noexcept { return address_; }

  // The code's short name and one-sentence explanation; for a code not in the
  // table "(unrecognized exception code)", and each such lookup posts an
  // IgcEx_UnrecognizedWin32ExceptionCode to "Ex Queue".
  static const char* shortName(unsigned code) noexcept;
  static const char* explanation(unsigned code) noexcept;

 private:
  // Builds text_; returns how many lookups found no table row.
  int build() const noexcept;

  mutable IgcOnce once_;
  mutable char* text_ = nullptr;  // malloc
  unsigned code_;
  unsigned flags_;
  const void* address_;
};

// "Unrecognized Win32 exception code: %d", built on first use.
class IgcEx_UnrecognizedWin32ExceptionCode : public IgcException {
 public:
  IgcEx_UnrecognizedWin32ExceptionCode(int code, IgcWhere* where, IgcException* cause = nullptr) noexcept
      : IgcException(where, cause), code_(code) {}
  const char* description() const override;
  int code() const noexcept { return code_; }

 private:
  IgcCachedText text_;
  int code_;
};

// Whether threads install the translator (default true; nothing changes it
// but tests).
bool IgcTranslateSystemExceptions() noexcept;
void IgcSetTranslateSystemExceptions(bool on) noexcept;

// Installs IgcSeTranslator on the calling thread when translation is set.
// It is the function to hand to IgcSetTranslatorInstaller (Igc/IgcThread.h).
void IgcInstallSeTranslator();
// Whether IgcInstallSeTranslator installed the translator on this thread.
bool IgcSeTranslatorInstalled() noexcept;
// The translator: throws IgcEx_Win32::fromRecord of the record as an
// IgcException pointer.
[[noreturn]] void IgcSeTranslator(unsigned code, const IgcExceptionPointers* pointers);
