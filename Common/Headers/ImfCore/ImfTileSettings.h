#pragma once
// The process-wide tile settings. The tile dimension is one atomic value
// (128 at load) that the engine interface sets from the open image's longer
// side; the other settings are compiled-in and never change.
//
// Tile sizes are checked against the maximum tile area and measured in 64
// bits: a tile whose area passes the maximum raises IgcEx_Unsupported, so no
// later product of its sides can wrap.

#include <atomic>
#include <cstdint>

class ImfTileSettings {
 public:
  static constexpr int32_t kDefaultTileDim = 128;
  static constexpr int32_t kPyramidLevels = 20;
  static constexpr int32_t kStripPixelThreshold = 307200;
  static constexpr int32_t kStripPixelBudget = 307200;
  static constexpr int32_t kMaxTileArea = 16777216;
  static constexpr bool kAllowMagnifiedTiles = false;

  static int32_t tileDim() noexcept { return tileDim_.load(std::memory_order_relaxed); }
  // A positive dimension becomes the setting; any other value leaves it.
  static void setTileDim(int32_t dim) noexcept {
    if (dim > 0) tileDim_.store(dim, std::memory_order_relaxed);
  }

  // width x height in 64 bits. Raises IgcEx_Unsupported ("Tile of %d x %d
  // pixels exceeds the maximum tile area of %d pixels") when a side is
  // negative or the area passes kMaxTileArea.
  static int64_t checkedTileArea(int32_t width, int32_t height);
  // The bytes of a tile raster of that size: height x whole bytes per pixel
  // x width, after the area check.
  static int64_t tileBytes(int32_t width, int32_t height, int32_t bitsPerPixel);

 private:
  static constinit std::atomic<int32_t> tileDim_;
};
