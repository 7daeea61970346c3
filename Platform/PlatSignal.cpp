/*
 * Maps processor fault signals to system exception codes and, when translation is built in, passes
 * faults to one process-wide handler on the faulting thread. installFaultHandlers must succeed
 * first, because it creates the thread key and saves the earlier signal actions. Each thread then
 * opts in through enableFaultTranslation, which gives it an alternate stack if it has no fitting
 * one. On a fault, onFault either builds a FaultInfo and calls the handler, or hands the signal to
 * the action saved at installation.
 */
#include "Platform/PlatSignal.h"

#include <signal.h>

namespace Plat {

namespace {

constexpr unsigned kAccessViolation = 0xC0000005u;
constexpr unsigned kInPageError = 0xC0000006u;
constexpr unsigned kMisalignment = 0x80000002u;
constexpr unsigned kIllegalInstruction = 0xC000001Du;
constexpr unsigned kPrivilegedInstruction = 0xC0000096u;
constexpr unsigned kIntDivideByZero = 0xC0000094u;
constexpr unsigned kIntOverflow = 0xC0000095u;
constexpr unsigned kFltDivideByZero = 0xC000008Eu;
constexpr unsigned kFltOverflow = 0xC0000091u;
constexpr unsigned kFltUnderflow = 0xC0000093u;
constexpr unsigned kFltInexact = 0xC000008Fu;
constexpr unsigned kFltInvalid = 0xC0000090u;
constexpr unsigned kArrayBounds = 0xC000008Cu;
constexpr unsigned kStackOverflow = 0xC00000FDu;

}  // namespace

// nearStackPointer counts for SIGSEGV only: with it the result is 0xC00000FD, without it
// 0xC0000005. A SIGFPE with an unlisted si_code counts as an invalid operation, and any other
// signal as an access violation.
unsigned faultCodeOf(int signal, int siCode, bool nearStackPointer) noexcept {
  switch (signal) {
    case SIGSEGV:
      return nearStackPointer ? kStackOverflow : kAccessViolation;
    case SIGBUS:
      return siCode == BUS_ADRALN ? kMisalignment : kInPageError;
    case SIGILL:
      return siCode == ILL_PRVOPC || siCode == ILL_PRVREG ? kPrivilegedInstruction : kIllegalInstruction;
    case SIGFPE:
      switch (siCode) {
        case FPE_INTDIV:
          return kIntDivideByZero;
        case FPE_INTOVF:
          return kIntOverflow;
        case FPE_FLTDIV:
          return kFltDivideByZero;
        case FPE_FLTOVF:
          return kFltOverflow;
        case FPE_FLTUND:
          return kFltUnderflow;
        case FPE_FLTRES:
          return kFltInexact;
        case FPE_FLTSUB:
          return kArrayBounds;
        default:
          return kFltInvalid;
      }
    default:
      return kAccessViolation;
  }
}

}  // namespace Plat

#if PICTAVO_SIGNAL_TRANSLATION

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <atomic>
#include <cstdint>

namespace Plat {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr std::size_t kAltStackSize = 128 * 1024;
// A data address this close below (or above) the stack pointer is the stack's end.
constexpr std::uintptr_t kStackSlack = 64 * 1024;

std::atomic<FaultHandler> gHandler{nullptr};
// Parallel to kSignals: the entry at i holds the action that kSignals[i] had before installation.
struct sigaction gPrevious[kSignalCount];
pthread_mutex_t gInstallLock = PTHREAD_MUTEX_INITIALIZER;
bool gInstalled = false;
pthread_key_t gAltStackKey;

// Read in the signal handler: initial-exec TLS needs no allocation there.
__attribute__((tls_model("initial-exec"))) thread_local bool tEnabled = false;
// Innermost fault in progress on this thread. It points into the stack frame of an onFault call,
// so it is valid only until that call ends.
__attribute__((tls_model("initial-exec"))) thread_local const FaultInfo* tActive = nullptr;

int indexOf(int signal) {
  for (int i = 0; i < kSignalCount; ++i)
    if (kSignals[i] == signal) return i;
  return -1;
}

const void* instructionOf(void* context) {
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<const void*>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return nullptr;
#endif
}

std::uintptr_t stackPointerOf(void* context) {
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.sp);
#else
  (void)uc;
  return 0;
#endif
}

// A thread that did not ask for translation: what was there before decides.
void chain(int signal, siginfo_t* info, void* context) {
  int i = indexOf(signal);
  const struct sigaction& previous = gPrevious[i < 0 ? 0 : i];
  // SA_SIGINFO tells which of the two handler members is in use, and so which signature to call.
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction) {
      previous.sa_sigaction(signal, info, context);
      return;
    }
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
    return;
  }
  // Default (or ignored, which would fault again for ever): the default action
  // happens when the faulting instruction runs again.
  struct sigaction deflt {};
  deflt.sa_handler = SIG_DFL;
  sigemptyset(&deflt.sa_mask);
  ::sigaction(signal, &deflt, nullptr);
}

void onFault(int signal, siginfo_t* info, void* context) {
  FaultHandler handler = gHandler.load(std::memory_order_acquire);
  if (!tEnabled || !handler) {
    chain(signal, info, context);
    return;
  }
  std::uintptr_t data = reinterpret_cast<std::uintptr_t>(info->si_addr);
  std::uintptr_t sp = stackPointerOf(context);
  // Within 64 KiB either side of the stack pointer counts as stack overflow. With sp 0x100000,
  // data 0xF8000 qualifies, while data 0x8 does not, as 0x10008 is below sp. An unknown stack
  // pointer (0) never qualifies.
  bool nearSp = signal == SIGSEGV && sp && data + kStackSlack >= sp && data <= sp + kStackSlack;
  FaultInfo fault{faultCodeOf(signal, info->si_code, nearSp), instructionOf(context), info->si_addr, signal, tActive};
  const FaultInfo* outer = tActive;
  tActive = &fault;
  // Leaving by an exception skips the return from the handler: let the
  // signal come again.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  // This also lets a second fault of the same kind inside the handler arrive as a nested one; a
  // processor fault whose signal is blocked ends the process.
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  // The destructor runs on a normal return and on a throw alike, so tActive never keeps pointing
  // at a dead frame.
  struct Restore {
    const FaultInfo* outer;
    ~Restore() { tActive = outer; }
  } restore{outer};
  // If the handler returns, the faulting instruction runs again, and faults again unless the cause
  // is gone.
  handler(fault);
}

// Destructor of gAltStackKey, run at thread exit for threads that stored a block. The stack is
// disabled before it is unmapped, so that no signal is delivered onto unmapped memory.
void freeAltStack(void* block) {
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  ::sigaltstack(&off, nullptr);
  ::munmap(block, kAltStackSize);
}

}  // namespace

bool installFaultHandlers(FaultHandler handler) noexcept {
  pthread_mutex_lock(&gInstallLock);
  bool ok = true;
  if (!gInstalled) {
    ok = pthread_key_create(&gAltStackKey, freeAltStack) == 0;
    if (ok) {
      // Stored before any sigaction call, so a fault arriving during installation already finds
      // the handler.
      gHandler.store(handler, std::memory_order_release);
      struct sigaction action {};
      action.sa_sigaction = onFault;
      action.sa_flags = SA_SIGINFO | SA_ONSTACK;
      // An empty mask lets a fault of another kind come in while one is being handled.
      sigemptyset(&action.sa_mask);
      for (int i = 0; i < kSignalCount && ok; ++i) ok = ::sigaction(kSignals[i], &action, &gPrevious[i]) == 0;
      gInstalled = ok;
    }
  }
  pthread_mutex_unlock(&gInstallLock);
  return ok;
}

bool enableFaultTranslation() noexcept {
  if (tEnabled) return true;
  pthread_mutex_lock(&gInstallLock);
  // gAltStackKey exists only after installation, so a thread cannot opt in earlier.
  bool installed = gInstalled;
  pthread_mutex_unlock(&gInstallLock);
  if (!installed) return false;
  // A thread that already has an alternate stack of a fitting size keeps it.
  stack_t current{};
  // Such a stack is not stored under the key, so its owner remains responsible for freeing it.
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_size >= kAltStackSize) {
    tEnabled = true;
    return true;
  }
  void* block = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return false;
  stack_t alt{};
  alt.ss_sp = block;
  alt.ss_size = kAltStackSize;
  if (::sigaltstack(&alt, nullptr) != 0 || pthread_setspecific(gAltStackKey, block) != 0) {
    ::munmap(block, kAltStackSize);
    return false;
  }
  // Set last, once the stack is in place, since onFault translates as soon as it sees this flag.
  tEnabled = true;
  return true;
}

bool faultTranslationEnabled() noexcept { return tEnabled; }

}  // namespace Plat

#endif
