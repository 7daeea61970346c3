#pragma once
// Conversion definitions: how the colour samples of one row of a source
// pixel type become the colour samples of a row of a destination pixel type.
// A definition is a short chain of row steps, built once per ordered pair of
// non-indexed types, kept for the life of the process in a table read
// without a lock, and shared by all threads.
//
// A row step converts `count` pixels from one cursor to another, reading
// pixel i of the source before writing pixel i of the destination, so the
// two cursors may be the same row with the same pixel step. Steps that need
// the matte read it through the matte cursor (non-inverted samples in the
// working map, Normal8 when the working map is DS228).

#include <cstddef>
#include <cstdint>

#include "Irs/IrsEnums.h"
#include "Irs/IrsPixelType.h"

// A row position: first sample's byte, its bit offset (packed maps, first
// sample in the high bits) and the distance between pixels in samples of the
// cursor's map (0 repeats one pixel; negative steps walk backwards).
struct IrsConvCursor {
  uint8_t* samples = nullptr;
  int32_t bitOffset = 0;
  std::ptrdiff_t pixelStep = 0;
};

struct IrsConvStep;
using IrsConvStepFn = void (*)(const IrsConvCursor& dst, const IrsConvCursor& src, const IrsConvCursor& matte,
                               int count, const IrsConvStep& step);

struct IrsConvStep {
  IrsConvStepFn fn = nullptr;
  // Samples per pixel the function converts (map in and out, inversion,
  // copy); the other kinds work on fixed layouts.
  int32_t components = 0;
  // The working map, read by the steps chosen per working map.
  Irs::Map map = Irs::Normal8;
  // 1: the step writes the destination row; 0: the temporary row.
  int32_t intoDestination = 0;
};

struct IrsConvDef {
  int32_t stepCount = 0;
  int32_t tempComponents = 0;       // samples per pixel of the temporary row; 0 when unused
  Irs::Map working = Irs::Normal8;  // the working map
  bool needsMatte = false;
  IrsConvStep steps[8];

  // The definition of (destination, source), built on first use under the
  // lock "IrsConvDefMut". Build failures pass out with the slot still empty,
  // so a later request tries again. Never called with an indexed type.
  static const IrsConvDef& get(IrsPixelType dst, IrsPixelType src);
  // Builds into a fresh record (no table involved).
  static void build(IrsConvDef& def, IrsPixelType dst, IrsPixelType src);
  // The map the middle steps work in: the higher of Normal1 < Normal2 <
  // Normal4 < DS228 < Normal8 < Normal16 < MapFloat < MapDouble <
  // MapComplex, MapDouble in place of MapComplex against a lower map.
  static Irs::Map workingMap(Irs::Map a, Irs::Map b);
  // Whether the colour steps of the pair take their matte-reading variants.
  static bool alphaAware(IrsPixelType dst, IrsPixelType src, Irs::Map working);
  // The table slot, for tests: null until built.
  static const IrsConvDef* peek(IrsPixelType dst, IrsPixelType src) noexcept;
};

// Single-sample encodings of a unit value, shared with the resampling code:
// 0 when not above 0 (NaN too), full scale from 1, else trunc(x * F + 0.5).
int IrsDoubleTo2Bits(double x) noexcept;
int IrsDoubleToByte(double x) noexcept;
// A unit-range double as a 16-bit sample: 0 when not above 0 (or not a
// number), 65535 when at least 1, else trunc(v x 65535 + 0.5).
inline uint16_t IrsDoubleToWord(double v) noexcept {
  if (!(v > 0.0)) return 0;
  if (v >= 1.0) return 65535;
  return static_cast<uint16_t>(v * 65535.0 + 0.5);
}
