#pragma once
// The reference-counted colour space that buffers and pixel values carry.
// The conversion layer derives the concrete spaces; the raster layer only
// holds them, compares them by identity and reads their kind.

#include "Igc/IgcRefCount.h"

class CvxColorSpace : public IgcRefCount {
 public:
  explicit CvxColorSpace(int kind = 0) noexcept : kind_(kind) {}
  // The name written by the text forms of pixel values.
  virtual const char* name() const { return ""; }
  int kind() const noexcept { return kind_; }

 protected:
  int kind_;
};
