#pragma once
// The resampling of a view's image to a resolution or by factors, as an
// undoable affine node: the parameters, and the push.

#include "ImfOp/ImfOp_Affine.h"
#include "api/TwImageRecord.h"

class TwResample {
 public:
  // To r dots per inch: r past the file's resolution in either axis becomes
  // its horizontal one; factors r / dpi of each axis; Lanczos3 when neither
  // factor is below 1, else bilinear.
  static ImfOp_AffineParams resolutionParams(const TwImageRecord& record, double r);
  // By the factors (sx, sy), with r (not -1, not NaN) folding r / dpi.x into
  // both; Lanczos3 only when both factors exceed 1. *declared := the
  // resolution the result declares (r, or the horizontal dpi for -1).
  static ImfOp_AffineParams scaleParams(const TwImageRecord& record, double sx, double sy, double r, double* declared);
  // Pushes the affine node of params onto the record's image, declaring
  // (dpi, dpi) as its resolution.
  static void push(const TwImageRecord& record, const ImfOp_AffineParams& params, double dpi);
};
