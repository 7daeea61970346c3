/*
 * Limits the area of a tile and derives its size in bytes, with the products taken in 64 bits.
 */
#include "ImfCore/ImfTileSettings.h"

#include <cstdio>

#include "Igc/IgcException.h"

constinit std::atomic<int32_t> ImfTileSettings::tileDim_{ImfTileSettings::kDefaultTileDim};

int64_t ImfTileSettings::checkedTileArea(int32_t width, int32_t height) {
  int64_t area = int64_t(width) * height;
  // The signs are tested separately, as two negative sides would give a positive area.
  if (width < 0 || height < 0 || area > kMaxTileArea) {
    char text[128];
    std::snprintf(text, sizeof text, "Tile of %d x %d pixels exceeds the maximum tile area of %d pixels", width,
                  height, kMaxTileArea);
    throw new IgcEx_Unsupported(IgcNewWhere("ImfCore", __LINE__), text);
  }
  return area;
}

int64_t ImfTileSettings::tileBytes(int32_t width, int32_t height, int32_t bitsPerPixel) {
  int64_t area = checkedTileArea(width, height);
  // Rounds up to whole bytes: 12 bits take (12 + 7) / 8 = 2.
  int64_t bytesPerPixel = (int64_t(bitsPerPixel) + 7) / 8;
  return area * bytesPerPixel;
}
