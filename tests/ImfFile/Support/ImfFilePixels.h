#pragma once
// Pixels of the image-file peer tests: a raster against a netpbm raster,
// and an independent 2:1 mean reduction.

#include <cstdint>
#include <cstdlib>

#include <gtest/gtest.h>

#include "Irs/IrsBufAccess.h"
#include "Irs/IrsRas.h"
#include "TestPnm.h"

namespace imffiletest {

using PictavoTest::Pnm;

// The largest difference between a raster and a netpbm raster of its size.
inline int maxDifference(const IrsRas& got, const Pnm& p) {
  // Samples in red, green, blue memory order, whatever type the file reads as.
  IrsRas r = IrsCreateRas(IrsRasSpec(IrsPixelType(Irs::RGB), got.rect(), got.scale()));
  r.convert(got);
  EXPECT_EQ(r.rect().size(), IgcXY(p.width, p.height));
  if (r.rect().size() != IgcXY(p.width, p.height)) return 256;
  IrsBufReadAccess<unsigned char> acc;
  acc.open(r, r.rect());
  int worst = 0;
  const IgcXY inc = acc.increments();
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      for (int c = 0; c < 3; ++c) {
        const unsigned char v = acc.ptr()[int64_t(y) * inc.y + int64_t(x) * inc.x + c];
        const int d = std::abs(int(v) - int(p.bytes[(size_t(y) * p.width + x) * 3 + c]));
        if (d > worst) worst = d;
      }
  return worst;
}

// A 2:1 mean reduction of a netpbm raster (halves rounded up).
inline Pnm reduce(const Pnm& p) {
  Pnm q;
  q.width = p.width / 2;
  q.height = p.height / 2;
  q.channels = 3;
  q.maxval = 255;
  q.bytes.resize(size_t(q.width) * q.height * 3);
  for (int y = 0; y < q.height; ++y)
    for (int x = 0; x < q.width; ++x)
      for (int c = 0; c < 3; ++c) {
        int s = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx) s += p.bytes[(size_t(2 * y + dy) * p.width + 2 * x + dx) * 3 + c];
        q.bytes[(size_t(y) * q.width + x) * 3 + c] = uint8_t((s + 2) / 4);
      }
  return q;
}

}  // namespace imffiletest
