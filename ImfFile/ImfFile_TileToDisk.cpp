/*
 * Keeps a save cache referenced while its I/O requests are under way, and finds the smallest scale
 * at which an image still reaches the byte threshold.
 */
#include "ImfFile/ImfFile_TileToDisk.h"

#include "ImfCore/ImfTileSettings.h"

std::atomic<bool> ImfFile_TileToDisk::enabled_{false};
std::atomic<int32_t> ImfFile_TileToDisk::threshold_{kDefaultThreshold};

ImfFile_TileToDisk::ImfFile_TileToDisk(double smallestScale, bool withAlpha)
    : ImfFileSaveCache(withAlpha),
      tileSize_(ImfTileSettings::tileDim(), ImfTileSettings::tileDim()),
      smallestScale_(smallestScale) {}

// Paired with the release in dispose.
void ImfFile_TileToDisk::requestIssued(IgcIoRequest*) { adoptOrAddRef(); }

void ImfFile_TileToDisk::dispose(IgcIoRequest*) { release(); }

double ImfFile_TileToDisk::smallestScaleFor(int32_t w, int32_t h, int32_t bytesPerPixel) noexcept {
  const double limit = double(threshold());
  auto bytesAt = [&](double scale) { return double(w) * scale * double(h) * scale * double(bytesPerPixel); };
  if (bytesAt(1.0) < limit) return 0.0;
  // With 48000000 bytes at full size and a threshold of 10000000, half scale leaves 12000000 and a
  // quarter 3000000, so the result is 0.5.
  double scale = 1.0;
  while (scale > 1e-6 && bytesAt(scale / 2) >= limit) scale /= 2;
  return scale;
}
