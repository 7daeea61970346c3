#pragma once
// The record a matte kernel is called with: the working rectangle, one
// operand cursor for each of dst, srcA, matte1, matte2, srcB and weight, and
// the component count. The layout is the natural one of the platform; only
// the compositing entry and the kernels read it.

#include <cstdint>

#include "Igc/IgcRect.h"
#include "Irs/IrsEnums.h"

// One operand's samples. Steps count samples of the operand's map (bytes for
// Normal8, 16-bit words for Normal16, doubles for MapDouble, 1-, 2- or 4-bit
// fields for the packed maps) and may be zero or negative.
struct IrsMatteOperand {
  // The sample at the rectangle's first pixel; for Normal1, Normal2 and
  // Normal4 the byte that holds it. Null for an operand that is not read.
  void* ptr = nullptr;
  // Packed maps: that sample's bit position in its byte, from the most
  // significant bit (0..7, a multiple of the sample width).
  int32_t bitOffset = 0;
  // Samples from one pixel of a row to the next.
  int32_t xStep = 0;
  // Samples from one row to the next; no kernel reads it.
  int32_t rowStep = 0;
  // rowStep - (x1 - x0) * xStep: from the position after a row's last pixel
  // to the first pixel of the next row.
  int32_t rowSkip = 0;
};

struct IrsMatteKernelParams {
  // Half-open: x0 <= x < x1, y0 <= y < y1. Kernels copy the four fields as
  // they are (an "empty" rectangle with x1 < x0 does nothing).
  IgcRect rect;
  IrsMatteOperand dst;
  IrsMatteOperand srcA;
  IrsMatteOperand matte1;
  IrsMatteOperand matte2;
  IrsMatteOperand srcB;
  IrsMatteOperand weight;
  // Components per pixel; 1 for every kernel of table A (not read there).
  int32_t numComponents = 1;
};

// A matte kernel: composites the record's rectangle, writing only dst.
using IrsMatteKernel = void (*)(const IrsMatteKernelParams*);

// The map key of both kernel tables: Normal1, Normal2, Normal4, Normal8,
// Normal16 0..4, MapFloat 5, MapDouble 6, MapComplex 7, DS228 8 (table B
// only); -1 for the indexed maps and anything else.
constexpr int IrsMatteMapKey(int32_t map) noexcept {
  switch (map) {
    case Irs::Normal1:
      return 0;
    case Irs::Normal2:
      return 1;
    case Irs::Normal4:
      return 2;
    case Irs::Normal8:
      return 3;
    case Irs::Normal16:
      return 4;
    case Irs::MapFloat:
      return 5;
    case Irs::MapDouble:
      return 6;
    case Irs::MapComplex:
      return 7;
    case Irs::DS228:
      return 8;
    default:
      return -1;
  }
}
