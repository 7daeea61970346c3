#include "Igc/IgcMutex.h"

#include <ostream>

#include "Platform/PlatSync.h"

void IgcSpinLockAcquire(IgcSpinWord& word) noexcept {
  if (word.load(std::memory_order_relaxed) != 0 || word.exchange(1, std::memory_order_acquire) == 1)
    IgcSpinLockWait(word);
}

void IgcSpinLockWait(IgcSpinWord& word) noexcept {
  Plat::yieldThread();
  if (word.load(std::memory_order_relaxed) == 0 && word.exchange(1, std::memory_order_acquire) == 0) return;
  do {
    Plat::sleepMs(1);
  } while (word.exchange(1, std::memory_order_acquire) != 0);
}

IgcMutex::IgcMutex(IgcMutexKind kind, const char* name) noexcept
    : section_{}, name_(name), member_(true), kind_(kind) {
  section_.init(kind == IgcMutexKind::Recursive);
  initialised_.store(true, std::memory_order_release);
}

IgcMutex::~IgcMutex() {
  if (member_) section_.destroy();
}

void IgcMutex::lazyInit() noexcept {
  IgcSpinLockHold hold(spin_);
  if (!initialised_.load(std::memory_order_relaxed)) {
    section_.init(kind_ == IgcMutexKind::Recursive);
    initialised_.store(true, std::memory_order_release);
  }
}

void IgcMutex::dump(std::ostream& os) const {
  os << "mutex " << (name_ ? name_ : "(unnamed)") << (isRecursive() ? " (recursive)" : " (adaptive)");
}

void IgcMutex::wait(Plat::CondVar& cv) noexcept { cv.wait(section_); }
