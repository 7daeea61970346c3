#pragma once
// The affine operator: resamples a source view into a destination view
// through a 2x3 matrix (the forward map, source to destination) with one of
// the filters FourierBox, Bilinear, Biquadric, Lanczos2 and Lanczos3, by
// inverse mapping in 17-fraction-bit fixed point.
//
// Each destination pixel's source position comes from the pixel's own
// coordinates (IrsAffinePositions), so a destination gives the same pixels
// however it is cut into calls. The rows count positions from the centre of
// the destination rectangle and from the rounded source position of that
// centre, whole pixels apart, so only the extent of a call matters to the
// range: a destination whose positions would leave the fixed-point range
// (+-16384 pixels) is done in bands. The source view must cover
// neededSourceRect of the destination's IrsRasSpec within its buffer;
// apply checks this before it reads anything.

#include "Igc/IgcAffine.h"
#include "Irs/IrsOpAffineLUTs.h"
#include "Irs/IrsTransform.h"

class IrsOpAffine : public IrsTransform {
 public:
  // A filter outside 1 to 5 raises IgcEx_Unsupported "Unexpected
  // Irs::FilterId"; a matrix that has no inverse (determinant 0, or an
  // element not finite) raises IgcEx_LogicError "Affine bad arguments".
  IrsOpAffine(Irs::FilterId filter, const IgcAffine& matrix);

  IrsRasSpec neededSourceRect(const IrsRasSpec& dst, const IgcRect& rect) const override;
  bool canRunInPlace(const IrsRasSpec&, const IrsRasSpec&, const IgcRect&) const override { return false; }
  // Fills dst's whole rectangle. Source and destination must share one
  // pixel type that is not indexed, and the source must cover the needed
  // rectangle: otherwise IgcEx_LogicError "Affine bad arguments".
  void apply(IrsRas& dst, const IrsRasConst& src, const IgcRect& rect) const override;

  IgcAffine matrix;
  IgcAffine inverse;
  int32_t kernelSize = 0;
  Irs::FilterId filter;
  IrsOpAffineLUTs luts;

 private:
  bool fillConstant(IrsRas& dst, const IrsRasConst& src) const;
  void applyBand(IrsRas& dst, const IrsRasConst& src) const;
  IgcRect neededRect(const IgcRect& dst, int k) const;
};

// Fills dst from src through the matrix.
void IrsAffineTransform(IrsRas& dst, Irs::FilterId filter, const IgcAffine& matrix, const IrsRasConst& src);
// The source rectangle that dst needs (for an 8-bit RGB destination).
IgcRect IrsAffineNeededSourceRect(Irs::FilterId filter, const IgcRect& dst, const IgcAffine& matrix);

// The fixed-point mapping of a destination rectangle: rect becomes the
// rectangle moved by minus its centre m, inverse is changed to count from m;
// fixed maps a moved destination pixel to the first tap of its footprint in
// source pixels from offset, times 2^17; srcRect is the source rectangle the
// four corner pixels' footprints span, in source coordinates.
void IrsAffineFixedMapping(IgcRect& rect, IgcAffine& inverse, int kernelSize, IgcAffine& fixed, IgcXY& offset,
                           IgcRect& srcRect);
