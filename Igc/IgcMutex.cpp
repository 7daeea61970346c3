#include "Igc/IgcMutex.h"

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

IgcMutex::IgcMutex() noexcept : section_{}, member_(true) {
  section_.init();
  initialised_.store(true, std::memory_order_release);
}

IgcMutex::~IgcMutex() {
  if (member_) section_.destroy();
}

void IgcMutex::lazyInit() noexcept {
  IgcSpinLockHold hold(spin_);
  if (!initialised_.load(std::memory_order_relaxed)) {
    section_.init();
    initialised_.store(true, std::memory_order_release);
  }
}

void IgcMutex::wait(Plat::CondVar& cv) noexcept { cv.wait(section_); }
