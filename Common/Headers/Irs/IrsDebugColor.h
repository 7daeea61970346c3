#pragma once
// Debug colours: named, fixed RGB colours used as the pixel value of
// placeholder content (tiles of a dead or failed state, tile outlines,
// pixels nobody specified). Each is a static object of the code that uses
// it; every debug colour registers itself in one process-wide list kept in
// ascending order of name. The list takes no lock: colours are made and
// destroyed during static initialisation and exit, on one thread.

#include "Igc/IgcDq.h"
#include "Irs/IrsPixelValue.h"

class IrsDebugColor;

// Names compared byte by byte as unsigned bytes; a prefix sorts first.
struct IrsDebugColorCmp {
  bool operator()(const IrsDebugColor& a, const IrsDebugColor& b) const noexcept;
};
struct IrsDebugColor_d {};

class IrsDebugColor : public IgcDqNode<IrsDebugColor, IrsDebugColorCmp, IrsDebugColor_d>, public IrsPixelValue {
 public:
  using Registry = IgcDqNodeRoot__<IrsDebugColor, IrsDebugColorCmp, IrsDebugColor_d>;

  // An "RGB" value (r, g, b) with a full matte, registered before the first
  // colour whose name is not smaller (so before one of the same name).
  IrsDebugColor(const char* name, uint8_t r, uint8_t g, uint8_t b);
  ~IrsDebugColor() override;
  IrsDebugColor(const IrsDebugColor&) = delete;
  IrsDebugColor& operator=(const IrsDebugColor&) = delete;

  const char* name() const noexcept { return name_; }
  uint8_t r() const noexcept { return r_; }
  uint8_t g() const noexcept { return g_; }
  uint8_t b() const noexcept { return b_; }

  // Writes to the console stream a warning for every other registered
  // colour within distance 40 (|db| + 4 |dg| + 2 |dr|) of this one, and a
  // line for every other colour of the same name. Changes nothing; true.
  bool checkUnique() const;

  // The process-wide list, made on first use; at exit it lets go of the
  // colours still in it without destroying them.
  static Registry& registry();

 private:
  char* name_;
  uint8_t r_, g_, b_;
};
