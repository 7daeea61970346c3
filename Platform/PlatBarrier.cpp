#include "Platform/PlatBarrier.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace Plat {

namespace {

long membarrier(int command) noexcept { return ::syscall(__NR_membarrier, command, 0, 0); }

bool registerBarrier() noexcept {
  long commands = membarrier(MEMBARRIER_CMD_QUERY);
  if (commands < 0 || !(commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED)) return false;
  return membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

}  // namespace

bool processBarrierAvailable() noexcept {
  static const bool available = registerBarrier();
  return available;
}

namespace {

// Registered as the library loads, while the process most likely has one
// thread: the kernel then registers at once, where with many threads it
// waits for every processor to pass a quiescent point (about 10 ms, paid by
// the first image edit otherwise).
[[maybe_unused]] const bool gRegisteredAtLoad = processBarrierAvailable();

}  // namespace

void processBarrier() noexcept {
  // Registered, it fails only for a bad command; a full fence of our own
  // thread is the least it must give.
  if (membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0) std::atomic_thread_fence(std::memory_order_seq_cst);
}

}  // namespace Plat
