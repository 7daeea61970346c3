/*
 * Implements a spin lock and the less frequent operations of IgcMutex. The spin word is 0 when
 * free and 1 when held, and it also guards the late initialisation of a mutex whose section was
 * not set up by the constructor here.
 */
#include "Igc/IgcMutex.h"

#include <cstdlib>
#include <ostream>

#include "Platform/PlatSync.h"

void IgcSpinLockAcquire(IgcSpinWord& word) noexcept {
  // The plain read comes first so that a word already held is not written to needlessly.
  if (word.load(std::memory_order_relaxed) != 0 || word.exchange(1, std::memory_order_acquire) == 1)
    IgcSpinLockWait(word);
}

void IgcSpinLockWait(IgcSpinWord& word) noexcept {
  Plat::yieldThread();
  if (word.load(std::memory_order_relaxed) == 0 && word.exchange(1, std::memory_order_acquire) == 0) return;
  // After one yield the waiter sleeps between attempts, so a long hold costs little processor
  // time.
  do {
    Plat::sleepMs(1);
  } while (word.exchange(1, std::memory_order_acquire) != 0);
}

IgcMutex::IgcMutex(IgcMutexKind kind, const char* name) noexcept
    : kind_(kind), member_(true), section_{}, name_(name) {
  if (kind == IgcMutexKind::Recursive) section_.init();
  initialised_.store(true, std::memory_order_release);
}

IgcMutex::~IgcMutex() {
  if (member_ && kind_ == IgcMutexKind::Recursive) section_.destroy();
}

void IgcMutex::lazyInit() noexcept {
  IgcSpinLockHold hold(spin_);
  // Tested again under the spin lock, since another thread may have finished the work meanwhile.
  // The flag is stored last, so it never announces an unfinished section.
  if (!initialised_.load(std::memory_order_relaxed)) {
    section_.init();
    initialised_.store(true, std::memory_order_release);
  }
}

void IgcMutex::dump(std::ostream& os) const {
  // Indexed by the value of IgcMutexKind, so the order must follow that enumeration.
  static const char* const kKinds[] = {" (recursive)", " (adaptive)", " (recursive, adaptive)"};
  os << "mutex " << (name_ ? name_ : "(unnamed)") << kKinds[static_cast<int>(kind_)];
}

void IgcMutex::wait(Plat::CondVar& cv) noexcept {
  if (kind_ != IgcMutexKind::Recursive) std::abort();  // no caller waits on another kind
  cv.wait(section_);
}
