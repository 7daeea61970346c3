#pragma once
// Taking a mutex that is held only for a few instructions at a time: a short
// spin of try-locks first, so that a thread seldom sleeps on it. Works with
// any mutex that has tryLock() and lock().

namespace Plat {

inline void cpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The pauses a thread spends on try-locks before it sleeps. The pause between
// two tries doubles up to kBriefMaxDelay, so that waiters leave the mutex's
// cache line to its holder instead of taking it from it at every try.
inline constexpr int kBriefPauses = 512;
inline constexpr int kBriefMaxDelay = 8;

// Pauses and MaxDelay bound the spin as above, for mutexes held longer.
template <int Pauses = kBriefPauses, int MaxDelay = kBriefMaxDelay, class M>
inline void lockBriefly(M& m) noexcept {
  static_assert(Pauses >= 0 && MaxDelay >= 1);
  int delay = 1;
  for (int spent = 0; spent < Pauses; spent += delay) {
    if (m.tryLock()) return;
    for (int i = 0; i < delay; ++i) cpuRelax();
    if (delay < MaxDelay) delay *= 2;
  }
  m.lock();
}

}  // namespace Plat
