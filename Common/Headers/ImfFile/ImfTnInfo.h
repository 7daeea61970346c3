#pragma once
// The size record of a thumbnail request. The caller puts the size it wants
// into `wanted`; the file writes the size it would deliver into `width` and
// `height`, and an anchor whose thumbnail holds pixels writes that raster's
// size and keeps a soft reference to itself in `anchor`.
#include <cstdint>

#include "Igc/IgcXY.h"
#include "Igc/IgcRefCount2.h"
#include "ImfCore/ImfImageState.h"

class ImfTnInfo {
 public:
  IgcXY wanted = IgcXY(0, 0);
  std::int32_t width = 0;
  std::int32_t height = 0;
  IgcSoftPointer<ImfImageState> anchor;
};
