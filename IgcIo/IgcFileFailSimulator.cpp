/*
 * Tells a writer whether to treat its write as failed, either once a byte total passes a limit or
 * at random with a set probability. The settings and the total are process-wide atomics, while the
 * random generator has state of its own and is used under gDrawLock.
 */
#include "IgcIo/IgcFileFailSimulator.h"

#include <atomic>

#include "Igc/IgcMutex.h"
#include "Igc/IgcRandom.h"

namespace {

std::atomic<bool> gRandomOn{false};
std::atomic<bool> gLimitOn{false};
std::atomic<std::int64_t> gBytesWritten{0};
std::atomic<std::int64_t> gByteLimit{IgcFileFailSimulator::kDefaultByteLimit};
std::atomic<float> gProbability{0.0f};

IgcMutex gDrawLock("IgcFileFailSimulator");

// One draw of the generator, seeded once from the process-wide seed counter:
// the current value, then the state advances.
double draw() noexcept {
  IgcMutexLock hold(gDrawLock);
  static IgcRandomReal generator(IgcRandom::uniqueSeed(), 0.0, 1.0);
  double v = generator.value();
  generator.advance();
  return v;
}

}  // namespace

bool IgcFileFailSimulator::fails(std::int64_t length) noexcept {
  bool limitOn = gLimitOn.load(std::memory_order_relaxed);
  bool randomOn = gRandomOn.load(std::memory_order_relaxed);
  if (!limitOn && !randomOn) return false;
  // fetch_add returns the old total, so length is added again to include this write. With a limit
  // of 100, writes of 60 and 40 pass and one more byte fails. Failed writes count too, but nothing
  // is counted while both modes are off.
  std::int64_t total = gBytesWritten.fetch_add(length, std::memory_order_relaxed) + length;
  if (limitOn && total > gByteLimit.load(std::memory_order_relaxed)) return true;
  return randomOn && draw() < static_cast<double>(gProbability.load(std::memory_order_relaxed));
}

void IgcFileFailSimulator::setLimit(bool on, std::int64_t byteLimit) noexcept {
  gByteLimit.store(byteLimit, std::memory_order_relaxed);
  gLimitOn.store(on, std::memory_order_relaxed);
}

void IgcFileFailSimulator::setRandom(bool on, float probability) noexcept {
  gProbability.store(probability, std::memory_order_relaxed);
  gRandomOn.store(on, std::memory_order_relaxed);
}

std::int64_t IgcFileFailSimulator::bytesWritten() noexcept { return gBytesWritten.load(std::memory_order_relaxed); }

// The generator is not reseeded: its sequence runs on after a reset.
void IgcFileFailSimulator::reset() noexcept {
  gLimitOn.store(false, std::memory_order_relaxed);
  gRandomOn.store(false, std::memory_order_relaxed);
  gBytesWritten.store(0, std::memory_order_relaxed);
  gByteLimit.store(kDefaultByteLimit, std::memory_order_relaxed);
  gProbability.store(0.0f, std::memory_order_relaxed);
}
