#pragma once
// The core layer's start and stop, counted: the first grab starts the core,
// the last release stops it; grabs nest. A release without a grab does
// nothing (it is logged); a start that fails part-way undoes what it did
// and rethrows.
//
// Start: the memory snapshot; the processor-exception translator on the
// calling thread (and as every engine thread's installer, with the stack
// trace as the fatal handler's trace hook); the statistics window, once per
// process; "Init" in the log; the timer origin.
// Stop: the key registry emptied, the log released, the statistics window's
// module released.

// Under "Igc_Grab::Mutex".
void Igc_Grab();
void Igc_Release();
bool Igc_IsGrabbed() noexcept;
