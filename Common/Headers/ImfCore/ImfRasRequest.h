#pragma once
// What a consumer hands a state's supplyRect to get pixels: the colour of
// pixels outside the image, the scale, the grid cell to split the area by,
// the area, the pixel type, the encoding wanted for tiles, and the four
// options that decide between tiles and one mosaic.

#include <cstdint>

#include "Igc/IgcRect.h"
#include "Igc/IgcRectArea.h"
#include "Igc/IgcXY.h"
#include "Irs/IrsPixelValue.h"

class ImfRasRequest {
 public:
  // Fill: the process default pixel value; scale 1; cell (0, 0) (the
  // state's own grid); the empty area (the whole image); pixel type 0 (the
  // state's); encoding 0; extendEdges, mosaicIfSeveralCells and
  // mosaicIfMisaligned on, mosaicIfOddCells off.
  ImfRasRequest();
  ImfRasRequest(const ImfRasRequest&) = default;
  ImfRasRequest& operator=(const ImfRasRequest&) = default;

  void setPixelType(int32_t type) noexcept { pixelType = type; }

  // Whether one mosaic serves the whole area instead of one supplier per
  // cell; cover is the area in cell units.
  bool useMosaic(IgcXY cellSize, const IgcRect& imageRect, const IgcRectArea& area,
                 const IgcRectArea& cover) const;

  IrsPixelValue fill;
  double scale = 1.0;
  IgcXY cellSize{0, 0};
  IgcRectArea area;
  int32_t pixelType = 0;
  int32_t encoding = 0;
  bool extendEdges = true;
  bool mosaicIfSeveralCells = true;
  bool mosaicIfMisaligned = true;
  bool mosaicIfOddCells = false;
};
