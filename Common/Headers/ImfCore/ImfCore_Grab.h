#pragma once
// The image-core layer's counted start and stop, under "ImfCore_Grab::Lock".
// The first grab grabs the core, I/O, work, math and raster layers in that
// order and reads the layer's component tag; the last release releases the
// same layers in the same order. A release without a grab does nothing (it
// is logged); a start that fails part-way undoes what it started and
// rethrows.
//
// The image core's half of the engine's Init and DeInit is counted apart,
// under its own unnamed lock: its first start grabs core, I/O, work, math and
// raster, then the image-core layer, and reads its own tag; its last stop
// releases them in the same order. Init and DeInit may therefore nest.

void ImfCore_Grab();
void ImfCore_Release();
bool ImfCore_IsGrabbed() noexcept;
// The layer's component tag.
const char* ImfCore_Tag() noexcept;

// The image core's half of Init and DeInit.
void ImfCore_Init();
void ImfCore_DeInit();
bool ImfCore_IsInitialised() noexcept;
// The component tag of the Init half.
const char* ImfCore_InitTag() noexcept;
