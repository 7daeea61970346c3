#pragma once
// Options of a colour-space conversion: an enabling word (non-zero: bridge
// two colour spaces through a converter) that also takes part in converter
// keys, and a class-specific hash and equality that derived options extend.

#include <typeinfo>

#include "Igc/IgcRefCount.h"

class CvxOptions : public IgcRefCount {
 public:
  explicit CvxOptions(int enabled = 0) noexcept : enabled_(enabled) {}
  int enabled() const noexcept { return enabled_; }
  virtual int hash() const { return 0; }
  // The same dynamic class, the same enabling word and the class's own
  // equality.
  bool equals(const CvxOptions& other) const {
    return typeid(*this) == typeid(other) && enabled_ == other.enabled_ && sameAs(other);
  }

 protected:
  // Called only with an object of the same dynamic class.
  virtual bool sameAs(const CvxOptions&) const { return true; }

 private:
  int enabled_;
};
