#pragma once
// The levels adjustment's arithmetic: four 256-entry tables built once from a
// master curve and up to four channel curves, and the lookup of the red,
// green, blue (cyan, magenta, yellow, black) or gray samples of 8-bit
// rasters through tables 0, 1, 2 (3), found by channel kind; packed 1-, 2-
// and 4-bit samples go through the same tables on the 0..255 scale.

#include <cstdint>

#include "Irs/IrsRas.h"

// One curve: inputs at or below inBlack give outBlack, at or above inWhite
// outWhite; between, outBlack + trunc(x^(1/gamma) * (outWhite - outBlack))
// with x = (v - inBlack) / (inWhite - inBlack). 24 bytes, the layout the
// callers pass.
struct ImfLevelsSpec {
  int32_t inBlack;
  int32_t inWhite;
  double gamma;
  int32_t outWhite;
  int32_t outBlack;

  // The curve at an integer input. A gamma that is not a positive finite
  // number counts as 1.
  int32_t curve(int32_t v) const noexcept;
};
static_assert(sizeof(ImfLevelsSpec) == 24);
using ImfLevelsRecord = ImfLevelsSpec;

struct ImfLevelsTables {
  // The modes (record counts) the builder takes.
  static bool acceptsMode(int mode) noexcept { return mode >= 1 && mode <= 5; }

  // Mode 1: the master record (records[0]) fills table 0. Modes 2 to 5:
  // table k (k = 0 .. mode - 2) is the master curve applied to the curve of
  // records[k + 1]; mode 5 takes its inputs and outputs as 255 - v (ink
  // values as brightness). Tables the mode does not fill hold the identity.
  // A mode outside 1..5 or null records leave every table the identity and
  // answer false.
  bool build(int mode, const ImfLevelsSpec* records) noexcept;

  // The lookup in place over the view's rectangle: the low byte of the
  // entry for the old sample. A packed sample v of N bits looks up
  // v * 255 / (2^N - 1) and takes the nearest N-bit value of the entry's low
  // byte (a 1-bit sample is set exactly when it is 128 or more). Colour
  // groups other than RGB, CMYK and gray, and 16-bit and float samples, are
  // left unchanged; pad components and the alpha plane are never touched.
  void apply(IrsRas& view) const;

  int32_t levels[1024];  // entry 256 k + v: the output of table k for input v
};
