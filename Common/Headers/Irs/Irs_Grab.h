#pragma once
// The raster layer's counted start and stop, under "Irs_Grab::Mutex". The
// first grab grabs the core and math layers and starts the lookup-table
// computer thread, which builds the complement multiply table once per
// process; the last release joins that thread and releases math and core.
// A release without a grab does nothing (it is logged).

#include "Irs/IrsPixelType.h"

void Irs_Grab();
void Irs_Release();
bool Irs_IsGrabbed() noexcept;
// The layer's component tag.
const char* Irs_Tag() noexcept;

// The pixel type codecs fall back to: "BGR" unless set.
class IrsDefaultPixelType : public IrsPixelType {
 public:
  IrsDefaultPixelType() noexcept;
  static void set(IrsPixelType t) noexcept;
};
