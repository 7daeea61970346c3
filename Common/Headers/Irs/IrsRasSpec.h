#pragma once
// What a raster is made from: the pixel type, rectangle and scale from which
// buffers and views are made.

#include "Igc/IgcRect.h"
#include "Irs/IrsPixelType.h"

struct IrsRasSpec {
  IrsRasSpec() noexcept = default;
  IrsRasSpec(IrsPixelType pixelType, const IgcRect& rect, double scale = 1.0) noexcept
      : pixelType(pixelType), rect(rect), scale(scale) {}

  IrsPixelType pixelType;
  IgcRect rect{0, 0, 1, 1};
  double scale = 1.0;
};
