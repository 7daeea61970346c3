#pragma once
// The colour census behind the palettes of IrsRas::createPalette and its
// helpers.

#include <cstdint>
#include <vector>

class IrsRasConst;

// One colour of a census and the number of pixels counted for it.
struct IrsColorCount {
  uint8_t r = 0, g = 0, b = 0;
  uint64_t count = 0;
};

// The colours of a view (converted to "RGB"), in the order first met, each
// with its pixel count. Above 2000 distinct colours the census is taken
// again over coarse cells of step 20, then 10, then 5 (IrsQuantizeByte of
// each channel), keeping the first step that gives at least 256 cells (else
// step 5's); a cell holds the exact colour of its first pixel.
std::vector<IrsColorCount> IrsColorCensus(const IrsRasConst& view);

// Into descending count; equal counts keep their order.
void IrsColorCountSort(std::vector<IrsColorCount>& census);

// L in 0..100, a and b in -100..100, from bytes taken as linear values
// against the D65 white.
void IrsRgbToLab(uint8_t r, uint8_t g, uint8_t b, double& L, double& a, double& bb);

// The nearest multiple of step, halfway values going down; the values above
// the last multiple below 256 give the next multiple (a cell of their own).
int IrsQuantizeByte(int c, int step);

// The nearest multiple of 51.
int IrsRoundTo51(int c);
