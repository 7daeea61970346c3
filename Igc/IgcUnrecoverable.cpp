/*
 * Reports an unrecoverable condition on the console and ends the process. The location comes
 * first, then the hook's trace and the queue dumps if switched on, and IgcAbort last. The switches
 * are process-wide atomics, read at the moment they are needed.
 */
#include "Igc/IgcUnrecoverable.h"

#include <atomic>
#include <cstdlib>
#include <iostream>

#include "Igc/IgcCoutLock.h"
#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"

namespace {

std::atomic<bool> gTrace{false};
std::atomic<bool> gDumpQueues{true};
std::atomic<bool> gExit{false};
std::atomic<IgcUnrecoverableTraceHook> gTraceHook{nullptr};

}  // namespace

bool IgcTraceOnUnrecoverable() noexcept { return gTrace.load(std::memory_order_relaxed); }
void IgcSetTraceOnUnrecoverable(bool on) noexcept { gTrace.store(on, std::memory_order_relaxed); }
bool IgcDumpQueuesOnUnrecoverable() noexcept { return gDumpQueues.load(std::memory_order_relaxed); }
void IgcSetDumpQueuesOnUnrecoverable(bool on) noexcept { gDumpQueues.store(on, std::memory_order_relaxed); }
bool IgcExitOnUnrecoverable() noexcept { return gExit.load(std::memory_order_relaxed); }
void IgcSetExitOnUnrecoverable(bool on) noexcept { gExit.store(on, std::memory_order_relaxed); }
void IgcSetUnrecoverableTraceHook(IgcUnrecoverableTraceHook hook) noexcept { gTraceHook.store(hook); }

// std::exit still runs atexit handlers and static destructors, while std::abort skips both.
void IgcAbort() noexcept {
  if (IgcExitOnUnrecoverable()) std::exit(1);
  std::abort();
}

void IgcUnrecoverable(IgcWhere* where) noexcept {
  {
    // The lock ends with this block, before the hook and the dumps take it for themselves.
    IgcCoutLock lock;
    std::cout << "Unrecoverable condition at " << (where ? where->file() : "") << " (" << (where ? where->line() : 0)
              << ")" << std::endl;
  }
  if (IgcTraceOnUnrecoverable()) {
    // Loaded once, so a hook cleared by another thread after the test cannot become a null call.
    if (IgcUnrecoverableTraceHook hook = gTraceHook.load()) {
      IgcCoutLock lock;
      hook(std::cout, 8);
    }
  }
  if (IgcDumpQueuesOnUnrecoverable()) {
    IgcCoutLock lock;
    IgcDumpExceptionQueue(std::cout);
    IgcDumpWarningQueue(std::cout);
  }
  IgcAbort();
}
