#pragma once
// The math layer's counted start and stop, under "IgcMath_Grab  Mutex": the
// first grab grabs the core and reads the layer's component tag; the last
// release releases the core.

void IgcMath_Grab();
void IgcMath_Release();
bool IgcMath_IsGrabbed() noexcept;
// The math layer's component tag.
const char* IgcMath_Tag() noexcept;
