#pragma once
// Images made by the tests: rasters with a pattern, and the independent
// reference computations the image model's results are compared with.

#include <cstdint>

#include "ImfCore/Support/ImfTestRead.h"
#include "Irs/IrsEnums.h"
#include "Irs/IrsRas.h"

// An 8-bit raster of the type over rect whose samples follow a pattern that
// differs in every pixel and component.
inline IrsRas ImfTestPatternRas(const IgcRect& rect, int pixelType = Irs::RGB) {
  IrsRas r = IrsCreateRasRaster(IrsRasSpec(IrsPixelType(pixelType), rect));
  IrsBufWriteAccess<unsigned char> acc;
  acc.open(r, rect);
  const int n = r.numComponents();
  for (int y = rect.y0; y < rect.y1; ++y)
    for (int x = rect.x0; x < rect.x1; ++x) {
      unsigned char* p = acc.ptr() + (y - rect.y0) * acc.rowInc() + (x - rect.x0) * acc.pixelInc();
      for (int c = 0; c < n; ++c) p[c] = uint8_t((x * 7 + y * 13 + c * 71 + (x * y) % 17) & 0xFF);
    }
  return r;
}

// The 2:1 reduction: each pixel the rounded mean (sum + 2) / 4 of the 2 x 2
// block, a block cut by the edge averaging the pixels it has.
inline ImfTestPixels ImfTestReduce2(const ImfTestPixels& in) {
  IgcXY size((in.rect.size().x + 1) / 2, (in.rect.size().y + 1) / 2);
  ImfTestPixels out{IgcRect(size), in.n, {}};
  out.s.assign(size_t(size.x) * size.y * in.n, 0);
  for (int y = 0; y < size.y; ++y)
    for (int x = 0; x < size.x; ++x)
      for (int c = 0; c < in.n; ++c) {
        int sum = 0, k = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx) {
            int sx = 2 * x + dx, sy = 2 * y + dy;
            if (sx >= in.rect.size().x || sy >= in.rect.size().y) continue;
            sum += in.at(in.rect.x0 + sx, in.rect.y0 + sy, c);
            ++k;
          }
        out.at(x, y, c) = uint8_t((sum + k / 2) / k);
      }
  return out;
}
