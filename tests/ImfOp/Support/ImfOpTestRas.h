#pragma once
// Rasters for the operator tests: made from and read into plain sample
// vectors (row-major, components interleaved, no gaps), filled from a seeded
// generator.

#include <cstdint>
#include <vector>

#include "Irs/IrsBufAccess.h"
#include "Irs/IrsRas.h"

namespace ImfOpTest {

inline int components(const IrsRasConst& v) { return v.pixelType().numComponents(); }

// Runs f with a value of the sample kind of the view's data type: packed
// 1, 2 and 4 bits, 16 bits, else 8 bits.
template <class F>
void withSampleKind(const IrsRasConst& v, F&& f) {
  switch (v.pixelType().dataType()) {
    case IgcDtBit1Id: f(IrsBit1{}); break;
    case IgcDtBit2Id: f(IrsBit2{}); break;
    case IgcDtBit4Id: f(IrsBit4{}); break;
    case IgcDtBit16Id: f(static_cast<unsigned short>(0)); break;
    default: f(static_cast<unsigned char>(0)); break;
  }
}

// Every sample of the view's rectangle, as ints.
inline std::vector<int> samples(const IrsRasConst& v) {
  const IgcRect r = v.rect();
  const int w = r.x1 - r.x0, h = r.y1 - r.y0, n = components(v);
  std::vector<int> out(static_cast<size_t>(w) * h * n);
  auto read = [&](auto tag) {
    using T = decltype(tag);
    IrsBufReadAccess<T> a;
    a.open(v, r);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < n; ++c)
          out[(static_cast<size_t>(y) * w + x) * n + c] =
              static_cast<int>(a.ptr()[y * a.rowInc() + x * a.pixelInc() + c]);
    a.end();
  };
  withSampleKind(v, read);
  return out;
}

inline void put(IrsRas& v, const std::vector<int>& s) {
  const IgcRect r = v.rect();
  const int w = r.x1 - r.x0, h = r.y1 - r.y0, n = components(v);
  auto write = [&](auto tag) {
    using T = decltype(tag);
    IrsBufWriteAccess<T> a;
    a.open(v, r);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < n; ++c) {
          const int value = s[(static_cast<size_t>(y) * w + x) * n + c];
          if constexpr (IrsAccessKind<T>::packed)
            a.ptr()[y * a.rowInc() + x * a.pixelInc() + c] = value;
          else
            a.ptr()[y * a.rowInc() + x * a.pixelInc() + c] = static_cast<T>(value);
        }
    a.end();
  };
  withSampleKind(v, write);
}

// Samples from a linear congruential generator, below max + 1.
inline std::vector<int> randomSamples(size_t count, int max, uint32_t seed) {
  std::vector<int> s(count);
  for (int& v : s) {
    seed = seed * 1103515245u + 12345u;
    v = static_cast<int>((seed >> 8) % (static_cast<uint32_t>(max) + 1));
  }
  return s;
}

inline IrsRas randomRas(PixelTypeId type, const IgcRect& rect, uint32_t seed) {
  IrsRas ras = IrsCreateRasRaster(IrsRasSpec(type, rect));
  const int n = IrsPixelType(type).numComponents();
  const int max = IrsPixelType(type).dataType() == IgcDtBit16Id ? 65535 : 255;
  put(ras, randomSamples(static_cast<size_t>(rect.x1 - rect.x0) * (rect.y1 - rect.y0) * n, max, seed));
  return ras;
}

}  // namespace ImfOpTest
