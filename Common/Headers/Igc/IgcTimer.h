#pragma once
// The high-resolution timer: counter readings converted to seconds and
// nanoseconds through the process's timer origin (counter frequency, ticks
// per millisecond and the counter at the origin), made once by the first
// IgcTimer::start.

#include <cstdint>
#include <ostream>

struct IgcTimeValue {
  int seconds = 0;
  int nanoseconds = 0;

  // The sum, nanoseconds carried into seconds.
  IgcTimeValue operator+(const IgcTimeValue& o) const noexcept;
  bool operator==(const IgcTimeValue& o) const noexcept = default;
  bool operator<(const IgcTimeValue& o) const noexcept {
    return seconds < o.seconds || (seconds == o.seconds && nanoseconds < o.nanoseconds);
  }
  // h:mm:ss.mmm
  void dump(std::ostream& os) const;
};

class IgcTimer {
 public:
  // Makes the timer origin once (a counter without a frequency is an
  // unrecoverable condition, location IgcTimer), then reads the counter into
  // the timer.
  void start();
  // Milliseconds since start (saturated to the int range).
  int elapsedMs() const;
  std::int64_t startTicks() const noexcept { return start_; }

  // The origin's values, made first when needed.
  static std::int64_t ticksPerSecond();
  static std::int64_t ticksPerMs();
  static std::int64_t originTicks();

 private:
  std::int64_t start_ = 0;
};

// Reads the counter.
void IgcQueryCounter(std::int64_t& value) noexcept;

// nanoseconds = |ticks| x 1000000 / ticks per millisecond, exact over the
// whole 64-bit range (a 128-bit product); seconds = nanoseconds / 10^9 and
// nanoseconds the remainder. Seconds past the int range saturate (with
// 999999999 nanoseconds).
IgcTimeValue IgcTimerTicksToSecNano(std::int64_t ticks);
// The same with a given tick rate; zero when ticksPerMs is not positive.
IgcTimeValue IgcTimerTicksToSecNano(std::int64_t ticks, std::int64_t ticksPerMs) noexcept;

// Milliseconds since the timer origin (saturated to the int range).
int IgcTimerSinceOriginMs();
