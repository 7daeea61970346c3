#pragma once
// A process-wide memory barrier: before it returns, every running thread of
// the process has passed a full memory barrier. It lets the rare side of a
// store-then-load handshake pay for both sides, so that the frequent side
// orders its store and its load with a compiler fence alone.

namespace Plat {

// Prepares the barrier once (registers the process); false when the system
// has none, and then callers order both sides themselves.
bool processBarrierAvailable() noexcept;
// Issues the barrier. Only after processBarrierAvailable() gave true.
void processBarrier() noexcept;

}  // namespace Plat
