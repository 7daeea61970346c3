// Mapping colours onto the entries of an RGB palette: nearest entry per
// pixel, and Floyd-Steinberg error diffusion with a per-call inverse
// colormap over 5-bit cells.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Igc/IgcException.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsRas.h"

using namespace Irs;

namespace {

constexpr int kNoEntry = -1;
constexpr int kFarther = 198147;  // 3 * 257 * 257, beyond any distance
// Error-laden values are kept inside this range, so sums cannot overflow
// however long the raster.
constexpr int kErrLow = -4096, kErrHigh = 4351;

bool isBit8(const IrsPixelType& t) { return IrsMapDataType(t.componentMap(0)) == IgcDtBit8Id; }

// Whether a pixel of the type holds a colour as three 8-bit samples first.
bool holdsColour(const IrsPixelType& t) { return isBit8(t) && t.numComponents() >= 3; }

void checkOperands(const IrsRasConst& dst, const IrsRasConst& palette, const IrsRasConst& src,
                   const IrsRasConst& srcColormap, const char* text) {
  if (!dst.buffer() || !palette.buffer() || !src.buffer())
    IgcThrowUnsupported(IgcNewWhere("IrsDither", __LINE__), text);
  const IrsPixelType pt = palette.buffer()->pixelType();
  if (!isBit8(dst.buffer()->pixelType()) || !isBit8(src.buffer()->pixelType()) ||
      !isBit8(src.buffer()->colorPixelType()) || pt.colorGroup() != CG_RGB || pt.id() != RGB)
    IgcThrowUnsupported(IgcNewWhere("IrsDither", __LINE__), text);
  // The colour is read as three samples: from the source pixel, or from the
  // entry of the source colormap.
  const bool indexed = src.buffer()->pixelType().isIndexed();
  if (!indexed && !holdsColour(src.buffer()->pixelType()))
    IgcThrowUnsupported(IgcNewWhere("IrsDither", __LINE__), text);
  if (indexed && srcColormap.buffer() && !holdsColour(srcColormap.buffer()->pixelType()))
    IgcThrowUnsupported(IgcNewWhere("IrsDither", __LINE__), text);
  // An empty palette has no entry to choose.
  if (palette.rect().x1 <= palette.rect().x0 || palette.rect().y1 <= palette.rect().y0)
    IgcThrowUnsupported(IgcNewWhere("IrsDither", __LINE__), text);
}

// The palette's entries (at most 256: indices are one byte).
struct Palette {
  IrsBufReadAccess<unsigned char> acc;
  const unsigned char* base = nullptr;
  std::ptrdiff_t step = 3;
  int entries = 0;

  void open(const IrsRasConst& view) {
    acc.openWhole(view);
    base = acc.ptr();
    step = acc.pixelInc();
    entries = std::min(view.rect().x1 - view.rect().x0, 256);
  }
  const unsigned char* entry(int i) const { return base + i * step; }

  // The nearest entry; of equally near ones the lowest-numbered.
  int nearest(int r, int g, int b) const {
    int best = kNoEntry, bestDist = kFarther;
    for (int i = 0; i < entries; ++i) {
      const unsigned char* e = entry(i);
      int d = (r - e[0]) * (r - e[0]);
      if (d >= bestDist) continue;
      d += (g - e[1]) * (g - e[1]);
      if (d >= bestDist) continue;
      d += (b - e[2]) * (b - e[2]);
      if (d < bestDist) {
        bestDist = d;
        best = i;
      }
    }
    return best;
  }
};

// The source colour of a pixel: its own first three samples, or its
// colormap entry's (an index past the last entry takes the last).
struct SourceColour {
  bool indexed = false;
  IrsBufReadAccess<unsigned char> cmapAcc;
  const unsigned char* cmap = nullptr;
  std::ptrdiff_t cmapStep = 3;
  int cmapEntries = 0;

  void open(const IrsRasConst& src, const IrsRasConst& colormap) {
    indexed = src.buffer()->pixelType().isIndexed();
    if (!indexed) return;
    if (!colormap.buffer() || colormap.rect().x1 <= colormap.rect().x0)
      IgcThrowUnsupported(IgcNewWhere("IrsCopy", __LINE__), "Indexed source without colormap");
    cmapAcc.openWhole(colormap);
    cmap = cmapAcc.ptr();
    cmapStep = cmapAcc.pixelInc();
    cmapEntries = colormap.rect().x1 - colormap.rect().x0;
  }
  const unsigned char* colour(const unsigned char* p) const {
    if (!indexed) return p;
    const int i = std::min<int>(p[0], cmapEntries - 1);
    return cmap + i * cmapStep;
  }
};

}  // namespace

void IrsRas::ditherNearestIndex(const IrsRasConst& palette, const IrsRasConst& src, const IrsRasConst& srcColormap) {
  static const char* const kText = "index nearest dither";
  checkOperands(*this, palette, src, srcColormap, kText);
  Palette pal;
  pal.open(palette);
  SourceColour sc;
  sc.open(src, srcColormap);
  IgcRect r = accessibleRect();
  r &= src.accessibleRect();
  const int w = r.x1 - r.x0, h = r.y1 - r.y0;
  if (w <= 0 || h <= 0) return;
  IrsBufWriteAccess<unsigned char> da;
  da.open(*this, r);
  IrsBufReadAccess<unsigned char> sa;
  sa.open(src, r);
  // An image holds far fewer colours than pixels: the nearest entry of each
  // colour met is kept in a direct-mapped cache over the 24-bit colour, so
  // the search runs once a colour (the answer is the search's).
  constexpr int kCacheBits = 12;
  std::vector<std::uint32_t> cachedColour(std::size_t{1} << kCacheBits, 0xFFFFFFFFu);
  std::vector<int> cachedIndex(std::size_t{1} << kCacheBits, 0);
  for (int y = 0; y < h; ++y) {
    unsigned char* d = da.ptr() + static_cast<std::ptrdiff_t>(y) * da.rowInc();
    const unsigned char* s = sa.ptr() + static_cast<std::ptrdiff_t>(y) * sa.rowInc();
    for (int x = 0; x < w; ++x, d += da.pixelInc(), s += sa.pixelInc()) {
      const unsigned char* c = sc.colour(s);
      const std::uint32_t key = (std::uint32_t{c[0]} << 16) | (std::uint32_t{c[1]} << 8) | c[2];
      const std::size_t slot = (key * 2654435761u) >> (32 - kCacheBits);
      if (cachedColour[slot] != key) {
        cachedColour[slot] = key;
        cachedIndex[slot] = pal.nearest(c[0], c[1], c[2]);
      }
      *d = static_cast<unsigned char>(cachedIndex[slot]);
    }
  }
}

void IrsRas::ditherErrorPropIndex(const IrsRasConst& palette, const IrsRasConst& src, const IrsRasConst& srcColormap) {
  static const char* const kText = "index error-prop dither";
  checkOperands(*this, palette, src, srcColormap, kText);
  IgcRect r = accessibleRect();
  r &= src.accessibleRect();
  const int w = r.x1 - r.x0;
  const int x0 = r.x0, y0 = r.y0, y1 = r.y1;
  if (w <= 0 || y1 <= y0) return;
  Palette pal;
  pal.open(palette);
  SourceColour sc;
  sc.open(src, srcColormap);
  IrsBufReadAccess<unsigned char> sa;
  sa.open(src, r);
  std::vector<int> cache(32 * 32 * 32, kNoEntry);
  std::vector<int> rowA(3 * static_cast<std::size_t>(w + 2)), rowB(rowA.size());
  int* cur = rowA.data();
  int* next = rowB.data();
  int counter = y0 - 1;
  const unsigned char* srcRow = sa.ptr();
  auto clampErr = [](int v) { return std::clamp(v, kErrLow, kErrHigh); };

  IrsBufWriteAccess<unsigned char> da;
  da.open(*this, r);
  for (int y = y0; y < y1; ++y) {
    unsigned char* d = da.ptr() + static_cast<std::ptrdiff_t>(y - y0) * da.rowInc();
    for (int x = x0; x < r.x1; ++x, d += da.pixelInc()) {
      while (y >= counter) {
        std::swap(cur, next);
        ++counter;
        if (counter < y1) {
          next[0] = next[1] = next[2] = 0;
          next[3 * (w + 1)] = next[3 * (w + 1) + 1] = next[3 * (w + 1) + 2] = 0;
          const unsigned char* s = srcRow;
          for (int k = 1; k <= w; ++k, s += sa.pixelInc()) {
            const unsigned char* c = sc.colour(s);
            next[3 * k] = c[0];
            next[3 * k + 1] = c[1];
            next[3 * k + 2] = c[2];
          }
          srcRow += sa.rowInc();
        }
      }
      const int cell = x - x0 + 1;
      int* c = cur + 3 * cell;
      const int cr = std::clamp(c[0], 0, 255), cg = std::clamp(c[1], 0, 255), cb = std::clamp(c[2], 0, 255);
      int& hit = cache[(cr >> 3) * 1024 + (cg >> 3) * 32 + (cb >> 3)];
      if (hit == kNoEntry) hit = pal.nearest((cr >> 3) * 8 + 4, (cg >> 3) * 8 + 4, (cb >> 3) * 8 + 4);
      *d = static_cast<unsigned char>(hit);
      const unsigned char* e = pal.entry(hit);
      for (int ch = 0; ch < 3; ++ch) {
        const int err = c[ch] - e[ch];
        const int s1 = (err + 8) / 16, s3 = (3 * err + 8) / 16, s5 = (5 * err + 8) / 16;
        next[3 * (cell + 1) + ch] = clampErr(next[3 * (cell + 1) + ch] + s1);
        next[3 * (cell - 1) + ch] = clampErr(next[3 * (cell - 1) + ch] + s3);
        next[3 * cell + ch] = clampErr(next[3 * cell + ch] + s5);
        cur[3 * (cell + 1) + ch] = clampErr(cur[3 * (cell + 1) + ch] + err - s1 - s3 - s5);
      }
    }
  }
}

void IrsRas::ditherQuantize(const IrsRasConst&) {
  IgcThrowUnsupported(IgcNewWhere("IrsDither", __LINE__), "quantization error-prop dither");
}

void IrsRas::ditherQuantizeIndexed(const IrsRasConst&, const IrsRasConst&) {
  IgcThrowUnsupported(IgcNewWhere("IrsDither", __LINE__), "quantization error-prop dither");
}
