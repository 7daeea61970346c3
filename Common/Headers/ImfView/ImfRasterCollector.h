#pragma once
// The tiles already computed that a view can show at once, before its render
// starts: for the area still to draw, the collection walks the image's states
// from the given one down and takes, level by level from the requested scale
// down to lowestScale, the cached tiles of the best pixel type. It never
// computes pixels. Lives for one refresh of one layer, on the thread that
// refreshes: built, set, collected, read.
//
// The rasters and the areas they cover are kept in a multi-raster set whose
// target is the render scale and pixel type: complete() is what needs no
// more rendering, partial() what only a raster of another scale or pixel
// type covers, shown() all that the rasters cover.
#include <cstdint>

#include "Igc/IgcRectArea.h"
#include "Irs/IrsPixelType.h"
#include "Irs/IrsTransform.h"

class ImfImageState;

class ImfRasterCollector {
 public:
  // renderPixelType: the state's pixel type; lowestScale 2^(1 - pyramid
  // levels); highestScale 1.0; the state is not counted.
  explicit ImfRasterCollector(ImfImageState* state);
  ImfRasterCollector(const ImfRasterCollector&) = delete;
  ImfRasterCollector& operator=(const ImfRasterCollector&) = delete;

  void collect();
  // 4 - i for the first entry i of preferredTypes equal to the type; 0 when
  // none is.
  int tilePreference(int pixelType) const;

  const IgcRectArea& complete() const noexcept { return set_.exact; }
  const IgcRectArea& partial() const noexcept { return set_.approximate; }
  const IgcRectArea& shown() const noexcept { return set_.covered; }
  // The collected rasters, each limited to its part, with its target
  // rectangle at renderScale (IrsRasMulti_Node::rect).
  const IgcDq<IrsRasMulti_Node>& rasters() const noexcept { return set_.patches; }

  double renderScale = 0.0;
  IrsPixelType renderPixelType;
  IgcRectArea requested;
  bool finerIsComplete = false;
  double lowestScale;
  double highestScale = 1.0;
  ImfImageState* state;
  int sourcePixelType = 0;
  int preferredTypes[4] = {0, 0, 0, 0};

 private:
  // Collects from s into the remaining area; what s changes leaves it.
  void collectFrom(ImfImageState* s, IgcRectArea& remaining);

  IrsRasMulti set_;
};
