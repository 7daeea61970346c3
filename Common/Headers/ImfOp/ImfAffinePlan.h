#pragma once
// The affine operator's geometry and tile steps, apart from the image model:
// the output rectangle of a transform, the composite matrix from input
// pixels to output pixels, the pyramid level of the input to read and the
// residual transform from it, and, per output tile, the source requests to
// make and the resampling, copy or orientation copy that fills the tile from
// the rasters that answer them.
//
// Matrices map input positions to output positions in image-position
// coordinates (the input's pixel (0, 0) lies at its position).

#include <cstdint>

#include "Igc/IgcAffine.h"
#include "Igc/IgcRect.h"
#include "Igc/IgcSymmetry.h"
#include "Irs/IrsEnums.h"
#include "Irs/IrsRas.h"

// One raster the tile needs from the input: the area at a scale, assembled
// into one raster (or, for an orientation copy, the suppliers as they are).
struct ImfAffineSourceRequest {
  IgcRect area;
  double scale = 1.0;
  bool assemble = true;
};

class ImfAffinePlan {
 public:
  // Matrices whose elements are finite numbers and whose determinant is at
  // least 1e-12 in size: others have no scale to choose a level from (a
  // zero or not-a-number logarithm) and are refused.
  static bool acceptsMatrix(const IgcAffine& m) noexcept;

  // The output rectangle of the input rectangle (0, 0)-dims moved by pos:
  // the integer bounds of its image, taken three times over a matrix moved
  // back by each earlier top-left so that large offsets lose no precision.
  // False (and out untouched) when the bounds are not finite or reach beyond
  // 2^30 pixels.
  static bool outputRectFor(const IgcAffine& matrix, IgcXY dims, IgcXY pos, IgcRect& out) noexcept;

  // The plan of a connected operator: input size and position, the
  // transform, the filter and the output rectangle (image-position
  // coordinates). The matrix should be one acceptsMatrix takes.
  ImfAffinePlan(const IgcAffine& matrix, Irs::FilterId filter, IgcXY dims, IgcXY pos, const IgcRect& outputRect);

  // Phase one of a tile (rectangle and scale of the output tile): the
  // requests to make, in order; returns their count (1 or 2).
  int requests(const IgcRect& tile, double scale, ImfAffineSourceRequest out[2]) const;

  // Phase two: fills the tile's raster (rectangle and scale of the tile,
  // already made in the output's pixel type) from the rasters that answer
  // the requests, in the order of requests(). Its alpha plane, when it has
  // one, is filled as well.
  void render(IrsRas& tile, double scale, const IrsRasConst* sources, int count) const;

  // Whether a tile at the scale is a plain copy of its one source moved by
  // whole pixels (the tile's pixel (x, y) is the source's (x - shift.x,
  // y - shift.y)); the shift when it is.
  bool plainCopy(double scale, IgcXY* shift) const;

  IgcXY outputDims() const noexcept { return outputRect.maxXY() - outputRect.minXY(); }

  IgcAffine composite;   // input pixels (origin at its top-left) to output pixels
  IgcRect outputRect;    // image-position coordinates
  int32_t sourceLevel;   // power of two of the level read (0 full resolution, -1 half)
  double residualScale;  // the transform's linear scale over 2^sourceLevel
  IgcAffine residual;    // composite with its linear part over 2^sourceLevel
  bool exactLevel;       // the scale is a power of two within 0.01 of its log2
  Irs::FilterId filter;  // FourierBox for orientations read at or above full resolution

 private:
  struct TileMaps;
  TileMaps mapsFor(const IgcRect& tile, double scale) const;
};
