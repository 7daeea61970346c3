#pragma once
// The codec library's counted start and stop, under its own lock. The first
// grab grabs the core, I/O, math and raster layers (in that order), touches
// the library's component tag and makes the FlashPix lock exist; the last
// release undoes that in reverse. Grabs nest; a release without a grab does
// nothing (it is logged); a start that fails part-way undoes what it did and
// rethrows.

#include "Igc/IgcMutex.h"

void IgcFf_Grab();
void IgcFf_Release();
bool IgcFf_IsGrabbed() noexcept;
// The library's component tag.
const char* IgcFf_Tag() noexcept;

// "IgcFfFpx::FpxMutex_": recursive; every call into the FlashPix toolkit
// runs under it.
IgcMutex& IgcFfFpxMutex() noexcept;

// The FlashPix codec's cached pointer to the toolkit module, read and written
// under the FlashPix lock. The library's last release clears it (the module
// itself stays loaded; the next FlashPix use fetches it again).
void*& IgcFfFpxCachedModule() noexcept;
