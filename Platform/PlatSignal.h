#pragma once
// Processor faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL) turned into calls of an
// engine handler on the faulting thread, which may throw. Built only with
// PICTAVO_SIGNAL_TRANSLATION: the handlers are process-wide, so threads that
// did not ask for translation get the handlers that were there before
// (or the default action), and sanitizers' own handlers are replaced.
// Code in which a fault should become an exception must be compiled with
// -fnon-call-exceptions; a fault in a frame that has cleanups but no such
// tables ends the process in std::terminate.

namespace Plat {

// A fault, with the system exception code it corresponds to (0xC0000005
// access violation, 0xC0000094 integer division by zero, ...).
struct FaultInfo {
  unsigned code;
  const void* address;      // the faulting instruction
  const void* dataAddress;  // the address the fault names (si_addr)
  int signal;
  const FaultInfo* nested;  // the fault being handled when this one came, or null
};

// Called on the faulting thread, on its alternate signal stack; may throw.
using FaultHandler = void (*)(const FaultInfo& fault);

// The code of a signal and its si_code (exposed for tests).
unsigned faultCodeOf(int signal, int siCode, bool nearStackPointer) noexcept;

#if PICTAVO_SIGNAL_TRANSLATION
// Installs the process-wide handlers once; later calls change nothing. False
// when the system refused.
bool installFaultHandlers(FaultHandler handler) noexcept;
// Turns translation on for the calling thread and gives it an alternate
// signal stack (so stack overflows can be handled); freed at thread exit.
bool enableFaultTranslation() noexcept;
// Whether the calling thread translates faults.
bool faultTranslationEnabled() noexcept;
#endif

}  // namespace Plat
