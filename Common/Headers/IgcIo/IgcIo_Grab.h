#pragma once
// The I/O layer's counted start and stop, under "IgcIo_Grab  Mutex". The
// first grab grabs the core, reads the layer's component tag and starts the
// asynchronous I/O threads: the completion-port threads on the NT road
// (IgcIsWinNT), the posted-I/O threads otherwise. The last release stops the
// threads the start started, then releases the core. A release without a
// grab does nothing (it is logged); a start that fails part-way undoes what
// it did and rethrows.

void IgcIo_Grab();
void IgcIo_Release();
bool IgcIo_IsGrabbed() noexcept;
// The I/O layer's component tag.
const char* IgcIo_Tag() noexcept;
