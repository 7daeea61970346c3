/*
 * Fills, once per process, a shared table whose entry a * 256 + b is (255 - a) * (255 - b) / 255,
 * rounded to nearest; a = 55, b = 155 gives 20128 / 255 = 78.
 */
#include "Irs/IrsInvMulTable8.h"

#include <atomic>
#include <cstdlib>

#include "Igc/IgcMutex.h"

namespace {

uint8_t gTable[256 * 256];
std::atomic<int> gBuilt{0};
IgcSpinWord gSpin{0};
std::atomic<unsigned char> gRegistered{0};

// The table needs no clean-up.
void atExitHook() {}

}  // namespace

IrsInvMulTable8::IrsInvMulTable8() {
  if ((gRegistered.load(std::memory_order_relaxed) & 1) == 0) {
    gRegistered.store(1, std::memory_order_relaxed);
    std::atexit(atExitHook);
  }
  if (gBuilt.load(std::memory_order_acquire) != 1) {
    int expected = 0;
    if (!gSpin.compare_exchange_strong(expected, 1, std::memory_order_acquire)) IgcSpinLockWait(gSpin);
    // Another thread may have finished the table while this one waited for the lock.
    if (gBuilt.load(std::memory_order_relaxed) != 1) {
      for (int a = 0; a < 256; ++a) {
        int v = 65153 - 255 * a;  // 255 * 255 + 128 - 255 * a
        for (int b = 0; b < 256; ++b) {
          gTable[a * 256 + b] = static_cast<uint8_t>(v / 255);
          v += a - 255;
        }
      }
      // Release publishes the entries to threads that read gBuilt with acquire.
      gBuilt.store(1, std::memory_order_release);
    }
    IgcSpinLockRelease(gSpin);
  }
  table_ = gTable;
}

bool IrsInvMulTable8::isBuilt() noexcept { return gBuilt.load(std::memory_order_acquire) == 1; }
