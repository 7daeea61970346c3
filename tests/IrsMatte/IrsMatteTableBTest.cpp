// Table B's slot set, its lookup, and every member against the run-time
// reference on random records of 1 to 4 components, packed pixels that
// straddle bytes, steps of any sign, in place.

#include "IrsMatte/IrsMatteTableB.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Irs/IrsEnums.h"
#include "IrsMatte/IrsMatteTableA.h"
#include "IrsMatte/Support/IrsMatteFixture.h"
#include "IrsMatte/Support/IrsMatteOracle.h"

namespace {

TEST(IrsMatteTableB, FilledExactlyWhereTheGroupsHaveMembers) {
  int filled = 0;
  for (int s = 0; s < kIrsMatteTableBSize; ++s) {
    const IrsMatteKeysB k = IrsMatteKeysB::ofSlot(s);
    const bool want = !(k.o == 0 && k.w == 0) && k.m != 5 && k.m != 7;
    EXPECT_EQ(IrsMatteTableB(s) != nullptr, want) << k.text();
    filled += IrsMatteTableB(s) != nullptr;
  }
  EXPECT_EQ(filled, 119);
  EXPECT_EQ(IrsMatteTableB(-1), nullptr);
  EXPECT_EQ(IrsMatteTableB(162), nullptr);
  // Slot arithmetic: (o * 3 + w) * 9 + m.
  EXPECT_EQ(IrsMatteSlotB(5, 2, 8), 161);
  EXPECT_EQ(IrsMatteSlotB(1, 1, 3), 39);
}

struct LookupCase {
  const char* what;
  int32_t n, dst, a, o, b, w, map;
  int slot;  // -1: null
};

TEST(IrsMatteTableB, LookupRules) {
  using namespace Irs;
  const LookupCase cases[] = {
      {"three components", 3, Raster, Raster, 0, Raster, Raster, Normal8, IrsMatteSlotB(0, 1, 3)},
      {"components not examined", 0, Raster, Raster, 1, Raster, One, Normal8, IrsMatteSlotB(1, 0, 3)},
      {"weight stored inverted", 4, Raster, Raster, 5, Raster, RasterInv, DS228, IrsMatteSlotB(5, 2, 8)},
      {"MapDouble", 1, Raster, Raster, 3, Raster, Raster, MapDouble, IrsMatteSlotB(3, 1, 6)},
      {"no matte, weight One", 3, Raster, Raster, 0, Raster, One, Normal8, -1},
      {"weight Zero", 3, Raster, Raster, 1, Raster, Zero, Normal8, -1},
      {"weight Solid", 3, Raster, Raster, 1, Raster, Solid, Normal8, -1},
      {"weight Encoded", 3, Raster, Raster, 1, Raster, Encoded, Normal8, -1},
      {"dst RasterInv", 3, RasterInv, Raster, 1, Raster, One, Normal8, -1},
      {"dst Solid", 3, Solid, Raster, 1, Raster, One, Normal8, -1},
      {"srcA One", 3, Raster, One, 1, Raster, One, Normal8, -1},
      {"srcA RasterInv", 3, Raster, RasterInv, 1, Raster, One, Normal8, -1},
      {"srcB Zero", 3, Raster, Raster, 1, Zero, One, Normal8, -1},
      {"MapFloat", 3, Raster, Raster, 1, Raster, One, MapFloat, -1},
      {"MapComplex", 3, Raster, Raster, 1, Raster, One, MapComplex, -1},
      {"indexed map", 1, Raster, Raster, 1, Raster, One, MapInd8, -1},
      {"map out of range", 1, Raster, Raster, 1, Raster, One, 77, -1},
      {"combination 6", 1, Raster, Raster, 6, Raster, One, Normal8, -1},
      {"combination -1", 1, Raster, Raster, -1, Raster, One, Normal8, -1},
  };
  for (const LookupCase& c : cases) {
    const IrsMatteKernel want = c.slot < 0 ? nullptr : IrsMatteTableB(c.slot);
    if (c.slot >= 0) {
      ASSERT_NE(want, nullptr) << c.what;
    }
    EXPECT_EQ(IrsMatteLookupB(c.n, c.dst, c.a, c.o, c.b, c.w, c.map), want) << c.what;
  }
}

// A random record for a table-B member: own buffers with guard bytes, or
// shared cursors (srcA or srcB on dst's; the weight on srcB's when a pixel
// has one component).
struct CaseB {
  IrsMatteKeysB k;
  int n = 1;
  IgcRect rect;
  IrsMatteOperandSpec ops[6];
  std::vector<std::vector<uint8_t>> bufs;

  IrsMatteKernelParams params(std::vector<std::vector<uint8_t>>& b) const {
    IrsMatteKernelParams p;
    p.rect = rect;
    IrsMatteOperand* out[6] = {&p.dst, &p.srcA, &p.matte1, &p.matte2, &p.srcB, &p.weight};
    for (int i = 0; i < 6; ++i) {
      const IrsMatteOperandSpec& s = ops[i];
      out[i]->ptr = s.buf < 0 ? nullptr : b[size_t(s.buf)].data() + s.byteOff;
      out[i]->bitOffset = s.bitOffset;
      out[i]->xStep = s.xStep;
      out[i]->rowStep = s.rowStep;
      out[i]->rowSkip = s.rowSkip;
    }
    p.numComponents = n;
    return p;
  }
};

int64_t floorDiv8(int64_t v) { return v >= 0 ? v / 8 : -((-v + 7) / 8); }

CaseB randomCase(const IrsMatteKeysB& k, int n, bool uniform, std::mt19937_64& rng) {
  CaseB c;
  c.k = k;
  c.n = n;
  const int w = uniform ? 1 + int(rng() % 40) : 1 + int(rng() % 9), h = 1 + int(rng() % 4);
  const int x0 = int(rng() % 100) - 50, y0 = int(rng() % 100) - 50;
  c.rect = IgcRect(x0, y0, x0 + w, y0 + h);
  const bool used[6] = {true, true, k.o >= 1, k.o >= 3, true, k.w != 0};
  const int bits = k.bits(), fieldBits = k.m == 8 ? 8 : bits;
  const bool gapless = uniform && rng() % 2;
  for (int i = 0; i < 6; ++i) {
    IrsMatteOperandSpec& s = c.ops[i];
    if (!used[i]) {
      s.xStep = int32_t(rng());
      s.rowStep = int32_t(rng());
      s.rowSkip = int32_t(rng());
      continue;
    }
    const bool colour = i == 0 || i == 1 || i == 4;
    const int spp = colour ? n : 1;
    if ((i == 1 || i == 4) && rng() % 4 == 0) {
      s = c.ops[0];
      continue;
    }
    if (i == 5 && n == 1 && !uniform && c.ops[4].buf != c.ops[0].buf && rng() % 4 == 0) {
      s = c.ops[4];  // the alpha pass: the weight is srcB's cursor
      continue;
    }
    const int colourSteps[] = {n, n, -n, n + 1, 2 * n, -(n + 2), 0};
    const int oneSteps[] = {-3, -2, -1, 0, 1, 1, 2, 3, 9};
    if (uniform)
      s.xStep = spp;
    else if (colour)
      s.xStep = colourSteps[rng() % (i == 0 ? 6 : 7)];
    else
      s.xStep = oneSteps[rng() % 9];
    const int span = std::abs(s.xStep) * w + int(rng() % 4) + (s.xStep == 0 ? spp : 0);
    s.rowStep = gapless ? s.xStep * w : (rng() % 4 == 0 ? -1 : 1) * span;
    s.rowSkip = s.rowStep - w * s.xStep;
    const int fb = colour ? bits : fieldBits;
    s.bitOffset = fb < 8 ? int32_t(rng() % unsigned(8 / fb)) * fb : 0;
    const int64_t lo =
        std::min<int64_t>(0, int64_t(w - 1) * s.xStep) + std::min<int64_t>(0, int64_t(h - 1) * s.rowStep);
    const int64_t hi =
        std::max<int64_t>(0, int64_t(w - 1) * s.xStep) + std::max<int64_t>(0, int64_t(h - 1) * s.rowStep) + spp - 1;
    int64_t firstByte, lastByte;
    if (fb < 8) {
      firstByte = floorDiv8(s.bitOffset + lo * fb);
      lastByte = floorDiv8(s.bitOffset + hi * fb);
    } else {
      firstByte = lo * (fb / 8);
      lastByte = hi * (fb / 8) + fb / 8 - 1;
    }
    s.byteOff = 8 - firstByte;
    std::vector<uint8_t> buf(size_t(s.byteOff + lastByte + 1 + 8));
    for (auto& byte : buf) byte = uint8_t(rng());
    if (fb == 64)
      for (int64_t q = lo; q <= hi; ++q) {
        const double v = IrsMatteRandomDouble(rng, false);
        std::memcpy(buf.data() + s.byteOff + 8 * q, &v, 8);
      }
    if (fb == 16)
      for (int64_t q = lo; q <= hi; ++q)
        if (rng() % 3 == 0) {
          static const uint16_t specials[] = {0, 1, 32767, 32768, 65534, 65535};
          std::memcpy(buf.data() + s.byteOff + 2 * q, &specials[rng() % 6], 2);
        }
    s.buf = int(c.bufs.size());
    c.bufs.push_back(std::move(buf));
  }
  return c;
}

TEST(IrsMatteTableB, EveryMemberMatchesTheReference) {
  std::mt19937_64 rng(228);
  int checked = 0;
  for (int s = 0; s < kIrsMatteTableBSize; ++s) {
    const IrsMatteKernel kernel = IrsMatteTableB(s);
    if (!kernel) continue;
    const IrsMatteKeysB k = IrsMatteKeysB::ofSlot(s);
    for (int n = 1; n <= 4; ++n) {
      for (int trial = 0; trial < 60; ++trial) {
        const CaseB c = randomCase(k, n, trial % 3 == 0, rng);
        std::vector<std::vector<uint8_t>> got = c.bufs, want = c.bufs;
        const IrsMatteKernelParams pg = c.params(got), pw = c.params(want);
        kernel(&pg);
        IrsMatteOracleRunB(k, pw);
        ASSERT_EQ(got, want) << k.text() << " n " << n << " trial " << trial;
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 119 * 4 * 60);
}

TEST(IrsMatteTableB, SrcAOnDstsFirstRowOnly) {
  // srcA starts at dst's first sample but repeats that row (row step 0):
  // from the second row on it is not dst's samples. Three components of
  // Normal8 and MapDouble against the reference.
  for (int m : {3, 6}) {
    const IrsMatteKeysB k{1, 1, m};
    const int size = m == 6 ? 8 : 1, n = 3, w = 20, h = 3;
    std::vector<std::vector<uint8_t>> bufs(4);
    std::mt19937_64 rng(5);
    bufs[0].resize(size_t(w * n * h * size));
    bufs[1].resize(size_t(w * h * size));      // matte1
    bufs[2].resize(size_t(w * n * h * size));  // srcB
    bufs[3].resize(size_t(w * h * size));      // weight
    for (auto& b : bufs)
      for (size_t i = 0; i < b.size(); i += size_t(size)) {
        if (m == 6) {
          const double v = IrsMatteRandomDouble(rng, false);
          std::memcpy(&b[i], &v, 8);
        } else {
          b[i] = uint8_t(rng());
        }
      }
    auto run = [&](std::vector<std::vector<uint8_t>>& bb, bool oracle) {
      IrsMatteKernelParams p;
      p.rect = IgcRect(0, 0, w, h);
      p.numComponents = n;
      p.dst = {bb[0].data(), 0, n, w * n, 0};
      p.srcA = {bb[0].data(), 0, n, 0, -w * n};
      p.matte1 = {bb[1].data(), 0, 1, w, 0};
      p.srcB = {bb[2].data(), 0, n, w * n, 0};
      p.weight = {bb[3].data(), 0, 1, w, 0};
      if (oracle)
        IrsMatteOracleRunB(k, p);
      else
        IrsMatteTableB(k.slot())(&p);
    };
    std::vector<std::vector<uint8_t>> got = bufs, want = bufs;
    run(got, false);
    run(want, true);
    EXPECT_EQ(got, want) << k.text();
  }
}

TEST(IrsMatteTableB, PackedPixelsStraddleBytes) {
  // Normal2, three components from bit offset 6: samples at 6, then 0 and 2
  // of the next byte; an opaque srcB (weight 3) replaces them, the other bits
  // stay.
  uint8_t dst[3] = {0x00, 0x00, 0x00}, a[2] = {0x03, 0xff}, b[2] = {0x01, 0x20}, w = 0xc0;
  // srcB samples 01 | 00 10 (offset 6: bits 1..0 of byte 0, then 7..4 of byte 1).
  IrsMatteKernelParams p;
  p.rect = IgcRect(0, 0, 1, 1);
  p.numComponents = 3;
  p.dst = {dst, 6, 3, 3, 0};
  p.srcA = {a, 6, 3, 3, 0};
  p.srcB = {b, 6, 3, 3, 0};
  p.weight = {&w, 0, 1, 1, 0};
  IrsMatteLookupB(3, Irs::Raster, Irs::Raster, 0, Irs::Raster, Irs::Raster, Irs::Normal2)(&p);
  EXPECT_EQ(dst[0], 0x01);  // sample 0 = 1 at offset 6
  EXPECT_EQ(dst[1], 0x20);  // samples 0 and 2 at offsets 0 and 2; bits 3..0 kept (0)
  EXPECT_EQ(dst[2], 0x00);
  // The bits around the pixel keep their values.
  uint8_t keep[2] = {0xfc, 0x0f};
  p.dst = {keep, 6, 3, 3, 0};
  IrsMatteLookupB(3, Irs::Raster, Irs::Raster, 0, Irs::Raster, Irs::Raster, Irs::Normal2)(&p);
  EXPECT_EQ(keep[0], 0xfd);
  EXPECT_EQ(keep[1], 0x2f);

  // A negative step: Normal2, one component, two pixels from bit offset 2
  // of byte 1 stepping by -2 samples (-4 bits): the second pixel lies one
  // byte back at offset 6. An opaque srcB of 2 and 1 replaces them.
  uint8_t d2[2] = {0x00, 0x00}, a2[2] = {0xff, 0xff}, b2[2] = {0x01, 0x20}, w2[2] = {0xf0, 0x00};
  IrsMatteKernelParams q;
  q.rect = IgcRect(0, 0, 2, 1);
  q.numComponents = 1;
  q.dst = {d2 + 1, 2, -2, 0, 4};
  q.srcA = {a2 + 1, 2, -2, 0, 4};
  q.srcB = {b2 + 1, 2, -2, 0, 4};  // byte 1 bits 5..4: 10 = 2; byte 0 bits 1..0: 01 = 1
  q.weight = {w2, 0, 1, 0, -2};
  IrsMatteLookupB(1, Irs::Raster, Irs::Raster, 0, Irs::Raster, Irs::Raster, Irs::Normal2)(&q);
  EXPECT_EQ(d2[1], 0x20);
  EXPECT_EQ(d2[0], 0x01);
}

// The table-A kernels of a RasterInv dst over a Raster srcA and srcB store F
// minus what table B's member of the same matte combination and weight
// stores for one component: both families on the same random records
// (integer maps; records whose dst pixels are all distinct samples).
TEST(IrsMatteTableB, InvertedDestinationKernelsOfTableAAreTheComplementOfTableB) {
  std::mt19937_64 rng(18);
  int pairs = 0;
  for (int o = 0; o <= 5; ++o)
    for (int w = 0; w <= 1; ++w)
      for (int m = 0; m <= 4; ++m) {
        const IrsMatteKernel b = IrsMatteTableB(IrsMatteSlotB(o, w, m));
        const IrsMatteKernel a = IrsMatteTableA(IrsMatteSlotA(1, 2, o, 2, w, m));
        if (!b && !a) continue;
        ASSERT_TRUE(a && b) << "o " << o << " w " << w << " m " << m;
        ++pairs;
        IrsMatteKeys k;
        k.d = 1, k.a = 2, k.o = o, k.b = 2, k.w = w, k.m = m;
        const int bits = k.bits();
        const int64_t F = (int64_t(1) << bits) - 1;
        for (int rep = 0; rep < 60;) {
          IrsMatteShape shape;
          shape.maxWidth = 12;
          const IrsMatteCase c = IrsMatteRandomCase(k, rng, false, shape);
          const IrsMatteOperandSpec& d = c.ops[0];
          const int64_t width = int64_t(c.rect.x1) - c.rect.x0, height = int64_t(c.rect.y1) - c.rect.y0;
          // Where each dst sample lies: byte and, for packed maps, shift.
          std::vector<std::pair<int64_t, int>> at;
          std::set<std::pair<int64_t, int>> seen;
          for (int64_t j = 0; j < height; ++j)
            for (int64_t i = 0; i < width; ++i) {
              const int64_t n = j * (width * d.xStep + d.rowSkip) + i * d.xStep;
              std::pair<int64_t, int> p;
              if (bits >= 8) {
                p = {d.byteOff + n * (bits / 8), 0};
              } else {
                const int64_t bit = d.bitOffset + n * bits;
                const int64_t q = bit >= 0 ? bit / 8 : -((-bit + 7) / 8);
                p = {d.byteOff + q, 8 - bits - int(bit - q * 8)};
              }
              at.push_back(p);
              seen.insert(p);
            }
          if (seen.size() != at.size()) continue;  // a dst pixel written twice
          ++rep;
          auto plain = c.bufs, inv = c.bufs;
          const IrsMatteKernelParams p = c.params(plain), q = c.params(inv);
          b(&p);
          a(&q);
          // F - sample at every dst position of the table-B result gives the
          // table-A result; every other byte and bit is the same.
          auto want = plain;
          std::vector<uint8_t>& buf = want[size_t(d.buf)];
          for (const auto& [byte, shift] : at) {
            uint8_t* s = buf.data() + byte;
            if (bits == 16) {
              const int64_t v = F - (s[0] | s[1] << 8);
              s[0] = uint8_t(v);
              s[1] = uint8_t(v >> 8);
            } else if (bits == 8) {
              s[0] = uint8_t(F - s[0]);
            } else {
              const int64_t v = (F - ((s[0] >> shift) & F)) & F;
              s[0] = uint8_t((s[0] & ~(F << shift)) | (v << shift));
            }
          }
          ASSERT_EQ(inv, want) << k.text() << " rep " << rep;
        }
      }
  EXPECT_EQ(pairs, 11 * 5);
}

}  // namespace
