/*
 * Measures elapsed time with the platform's counter and turns tick counts into seconds and
 * nanoseconds. The first use of start or of a static getter records the counter's frequency and an
 * origin tick once for the whole process; the getters run that step before they load, which is why
 * relaxed loads are enough. Results too large for an int are capped at INT_MAX.
 */
#include "Igc/IgcTimer.h"

#include <climits>
#include <cstdio>

#include "Igc/IgcException.h"
#include "Igc/IgcMutex.h"
#include "Platform/PlatSystem.h"

namespace {

struct Origin {
  std::atomic<std::int64_t> ticksPerSecond{0};
  std::atomic<std::int64_t> ticksPerMs{0};
  std::atomic<std::int64_t> ticks{0};
};

constinit Origin gOrigin;
constinit IgcOnce gOriginOnce;

void makeOrigin() {
  gOriginOnce.call([] {
    std::int64_t frequency = Plat::counterFrequency();
    // Below 1000 ticks a second there is no tick count per millisecond.
    if (frequency < 1000) IgcUnrecoverable(IgcNewWhere("IgcTimer", __LINE__));
    gOrigin.ticksPerSecond.store(frequency, std::memory_order_relaxed);
    // Integer division drops the rest: 3579545 ticks a second become 3579 a millisecond.
    gOrigin.ticksPerMs.store(frequency / 1000, std::memory_order_relaxed);
    gOrigin.ticks.store(Plat::queryCounter(), std::memory_order_relaxed);
  });
}

int toMs(const IgcTimeValue& v) noexcept {
  // Widened first: INT_MAX seconds times 1000 fits in 64 bits but not in an int.
  std::int64_t ms = std::int64_t(v.seconds) * 1000 + v.nanoseconds / 1000000;
  return ms > INT_MAX ? INT_MAX : int(ms);
}

}  // namespace

IgcTimeValue IgcTimeValue::operator+(const IgcTimeValue& o) const noexcept {
  std::int64_t ns = std::int64_t(nanoseconds) + o.nanoseconds;
  std::int64_t s = std::int64_t(seconds) + o.seconds + ns / 1000000000;
  ns %= 1000000000;
  // The remainder takes the sign of the sum, so one second is borrowed: 0 s and -300000000 ns
  // become -1 s and 700000000 ns.
  if (ns < 0) {
    ns += 1000000000;
    --s;
  }
  IgcTimeValue r;
  r.seconds = s > INT_MAX ? INT_MAX : (s < INT_MIN ? INT_MIN : int(s));
  r.nanoseconds = int(ns);
  return r;
}

void IgcTimeValue::dump(std::ostream& os) const {
  char text[48];
  // 3725 seconds and 250000000 nanoseconds print as 1:02:05.250.
  std::snprintf(text, sizeof text, "%d:%02d:%02d.%03d", seconds / 3600, seconds / 60 % 60, seconds % 60,
                nanoseconds / 1000000);
  os << text;
}

void IgcTimer::start() {
  makeOrigin();
  start_ = Plat::queryCounter();
}

int IgcTimer::elapsedMs() const { return toMs(IgcTimerTicksToSecNano(Plat::queryCounter() - start_)); }

std::int64_t IgcTimer::ticksPerSecond() {
  makeOrigin();
  return gOrigin.ticksPerSecond.load(std::memory_order_relaxed);
}

std::int64_t IgcTimer::ticksPerMs() {
  makeOrigin();
  return gOrigin.ticksPerMs.load(std::memory_order_relaxed);
}

std::int64_t IgcTimer::originTicks() {
  makeOrigin();
  return gOrigin.ticks.load(std::memory_order_relaxed);
}

void IgcQueryCounter(std::int64_t& value) noexcept { value = Plat::queryCounter(); }

IgcTimeValue IgcTimerTicksToSecNano(std::int64_t ticks, std::int64_t ticksPerMs) noexcept {
  // |ticks| without overflow for the most negative value, and a product that
  // cannot overflow: |ticks| < 2^64, 1000000 < 2^20.
  if (ticksPerMs <= 0) return IgcTimeValue{};
  unsigned __int128 magnitude = ticks < 0 ? 0u - static_cast<unsigned __int128>(ticks) : ticks;
  // One millisecond is 1000000 ns, so 25000 ticks at 10000 per millisecond give 2500000 ns. The
  // sign is gone by now: a negative count yields the same result as its positive.
  unsigned __int128 ns = magnitude * 1000000u / static_cast<unsigned __int128>(ticksPerMs);
  unsigned __int128 s = ns / 1000000000u;
  IgcTimeValue v;
  if (s > INT_MAX) {
    v.seconds = INT_MAX;
    v.nanoseconds = 999999999;
  } else {
    v.seconds = int(s);
    v.nanoseconds = int(ns % 1000000000u);
  }
  return v;
}

IgcTimeValue IgcTimerTicksToSecNano(std::int64_t ticks) {
  return IgcTimerTicksToSecNano(ticks, IgcTimer::ticksPerMs());
}

int IgcTimerSinceOriginMs() { return toMs(IgcTimerTicksToSecNano(Plat::queryCounter() - IgcTimer::originTicks())); }
