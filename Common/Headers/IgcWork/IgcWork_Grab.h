#pragma once
// The work layer's counted start and stop, under "IgcWork_Grab  Mutex". The
// first grab grabs the core, I/O and math layers, reads the layer's
// component tag, starts the purger with the scheduler's worker count and
// then the scheduler (its workers and monitor). The last release stops the
// scheduler, then the purger, then releases the core, I/O and math layers.
// A release without a grab does nothing (it is logged); a start that fails
// part-way undoes what it did and rethrows.

void IgcWork_Grab();
void IgcWork_Release();
bool IgcWork_IsStarted() noexcept;
// The work layer's component tag.
const char* IgcWork_Tag() noexcept;
