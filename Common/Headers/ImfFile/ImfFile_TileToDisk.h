#pragma once
// The spill cache of a file anchor over a large image stored in full-width
// strips: square tiles cut from the strips (tiles of the image model's tile
// dimension at the time the cache is made) are spilled when the memory
// cache drops them, and read back instead of decoding a strip again. Only
// scales of at least the smallest spilled scale are spilled.
//
// Made only while the process-wide spill switch is on; it is off, and
// nothing in the engine turns it on.

#include <atomic>
#include <cstdint>

#include "Igc/IgcRefCount.h"
#include "Igc/IgcXY.h"
#include "ImfFile/ImfFileSaveCache.h"

class ImfFile_TileToDisk : public IgcRefCount, public ImfFileSaveCache {
 public:
  static constexpr int32_t kDefaultThreshold = 8388608;

  // withAlpha: the file's hasAlpha (tiles' alpha planes are spilled too).
  explicit ImfFile_TileToDisk(double smallestScale, bool withAlpha = false);

  IgcXY tileSize() const noexcept { return tileSize_; }
  double smallestScale() const noexcept { return smallestScale_; }

  // The switch anchors copy when they are made (false).
  static bool enabled() noexcept { return enabled_.load(std::memory_order_relaxed); }
  static void setEnabled(bool on) noexcept { enabled_.store(on, std::memory_order_relaxed); }
  // The bytes from which an image is worth spilling (8388608).
  static int32_t threshold() noexcept { return threshold_.load(std::memory_order_relaxed); }
  static void setThreshold(int32_t bytes) noexcept { threshold_.store(bytes, std::memory_order_relaxed); }
  // The smallest scale worth spilling an image of w x h pixels of bytes
  // each: 1.0 halved while the image at half that scale still has the
  // threshold; 0 when the image is below it.
  static double smallestScaleFor(int32_t w, int32_t h, int32_t bytesPerPixel) noexcept;

  // ---- receiver of the asynchronous writes ----
  // A write request holds a reference on the cache from its issue to its end.
  void requestIssued(IgcIoRequest* request) override;
  void dispose(IgcIoRequest* request) override;

 private:
  IgcXY tileSize_;
  double smallestScale_;
  static std::atomic<bool> enabled_;
  static std::atomic<int32_t> threshold_;
};
