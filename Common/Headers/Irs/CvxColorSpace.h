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
  // The colour group the space describes (1 RGB, 2 CMYK, 3 matte): its kind.
  int colorGroup() const noexcept { return kind_; }
  // Converter keys: a hash and an equality between spaces of one group.
  virtual int hash() const { return 0; }
  virtual bool equals(const CvxColorSpace& other) const { return this == &other; }

 protected:
  int kind_;
};
