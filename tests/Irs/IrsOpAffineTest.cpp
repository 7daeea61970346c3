// The affine operator: needed rectangles, the fixed-point mapping and
// Bilinear against a reference written here from the mapping and kernel
// rules, the kernels' limits, the row routines, the refusals, and the
// guards on the source's coverage and the fixed-point range.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "Irs/IrsAffineKernel.h"
#include "Irs/IrsAffineRow.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsBuf_Raster.h"
#include "Irs/IrsBuf_Standard.h"
#include "Irs/IrsOpAffine.h"
#include "Support/IrsRaise.h"
#include "Support/IrsTestAlphaBuf.h"
#include "Support/IrsTestRetyped.h"

using namespace Irs;

namespace {

template <class T>
struct Image {
  IgcRect rect;
  int n = 1;
  std::vector<T> v;
  T at(int x, int y, int c) const {
    return v[(static_cast<size_t>(y - rect.y0) * (rect.x1 - rect.x0) + (x - rect.x0)) * n + c];
  }
};

template <class T>
Image<T> randomImage(IgcRect r, int n, uint32_t seed) {
  Image<T> im{r, n, {}};
  std::mt19937 g(seed);
  im.v.resize(static_cast<size_t>(r.x1 - r.x0) * (r.y1 - r.y0) * n);
  for (T& s : im.v) {
    if constexpr (std::is_floating_point_v<T>)
      s = std::uniform_real_distribution<double>(-0.25, 1.25)(g);
    else
      s = static_cast<T>(g());
  }
  return im;
}

template <class T>
using Kind = std::conditional_t<std::is_same_v<T, double>, double, T>;

template <class T>
void store(const IrsRas& ras, const Image<T>& im) {
  IrsBufWriteAccess<Kind<T>> a;
  a.openWhole(ras);
  const IgcRect r = ras.rect();
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = r.x0; x < r.x1; ++x)
      for (int c = 0; c < im.n; ++c)
        a.ptr()[static_cast<std::ptrdiff_t>(y - r.y0) * a.rowInc() + (x - r.x0) * a.pixelInc() + c] = im.at(x, y, c);
}

template <class T>
Image<T> load(const IrsRasConst& ras, int n) {
  Image<T> im{ras.rect(), n, {}};
  IrsBufReadAccess<Kind<T>> a;
  a.openWhole(ras);
  const IgcRect r = ras.rect();
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = r.x0; x < r.x1; ++x)
      for (int c = 0; c < n; ++c)
        im.v.push_back(a.ptr()[static_cast<std::ptrdiff_t>(y - r.y0) * a.rowInc() + (x - r.x0) * a.pixelInc() + c]);
  return im;
}

IrsRas raster(PixelTypeId t, IgcRect r) { return IrsCreateRasRaster(IrsRasSpec(t, r)); }

double rhd(double x) { return std::ceil(x - 0.5); }

// The first-tap position of destination pixel (x, y), 2^17 units a pixel,
// from the pixel's own coordinates: the centre mapped back and moved by
// (1 - K) / 2, rounded at the first column of the pixel's run of 256 columns
// (aligned to a multiple of 256), the rounded x step added per column after it.
struct Positions {
  double fa, fb, fc, fd, ftx, fty;
  Positions(const IgcAffine& n, int K) {
    const double shift = (1 - K) / 2.0;
    fa = n.a * 131072, fb = n.b * 131072, fc = n.c * 131072, fd = n.d * 131072;
    ftx = ((0.5 * n.a + 0.5 * n.c + n.tx) + shift) * 131072;
    fty = ((0.5 * n.b + 0.5 * n.d + n.ty) + shift) * 131072;
  }
  void at(int64_t x, int64_t y, int64_t& u, int64_t& v) const {
    const int64_t xa = (x >= 0 ? x / 256 : (x - 255) / 256) * 256;
    u = static_cast<int64_t>(rhd(fa * double(xa) + fc * double(y) + ftx)) + (x - xa) * static_cast<int64_t>(rhd(fa));
    v = static_cast<int64_t>(rhd(fb * double(xa) + fd * double(y) + fty)) + (x - xa) * static_cast<int64_t>(rhd(fb));
  }
};

// Bilinear by the mapping rules (pixel centre, first tap, 2^17 scale, runs of
// 256 columns, 7-bit phases) and the kernel rules, from the image alone.
template <class T>
Image<T> reference(const Image<T>& src, const IgcRect& dst, const IgcAffine& forward, FilterId filter) {
  const int K = filter == FourierBox  ? 1
                : filter == Bilinear  ? 2
                : filter == Biquadric ? 3
                : filter == Lanczos2  ? 4
                                      : 6;
  const IrsOpAffineLUTs luts(filter);
  const Positions pos(forward.inverse(), K);
  const int w = dst.x1 - dst.x0, h = dst.y1 - dst.y0;
  Image<T> out{dst, src.n, {}};
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      int64_t px, py;
      pos.at(dst.x0 + i, dst.y0 + j, px, py);
      const int sx = static_cast<int>(px >> 17), sy = static_cast<int>(py >> 17);
      const int fx = static_cast<int>((px & 0x1FFFF) >> 10), fy = static_cast<int>((py & 0x1FFFF) >> 10);
      const int w0 = (128 - fx) * (128 - fy), w1 = fx * (128 - fy), w2 = (128 - fx) * fy, w3 = fx * fy;
      for (int c = 0; c < src.n; ++c) {
        if (K == 1) {
          out.v.push_back(src.at(sx, sy, c));
          continue;
        }
        if (K > 2) {
          // Multi-tap: the phase's entry, taps row-major.
          const size_t e = static_cast<size_t>(fy * 128 + fx) * K * K;
          int isum = 0;
          double fsum = 0;
          for (int r = 0; r < K; ++r)
            for (int q = 0; q < K; ++q) {
              const T v = src.at(sx + q, sy + r, c);
              if constexpr (std::is_same_v<T, uint8_t>) {
                isum += v * (luts.codes[e + r * K + q] - 127);
              } else {
                const double w = luts.weights[e + r * K + q];
                const double t = std::is_same_v<T, uint16_t> ? (v * 1.5259021896696422e-05) * w : v * w;
                fsum = r == 0 && q == 0 ? t : fsum + t;
              }
            }
          if constexpr (std::is_same_v<T, uint8_t>) {
            const int qv = isum / 128;
            out.v.push_back(static_cast<uint8_t>(qv < 0 ? 0 : qv > 255 ? 255 : qv));
          } else if constexpr (std::is_same_v<T, uint16_t>) {
            out.v.push_back(!(fsum > 0) ? 0 : fsum >= 1 ? 65535 : static_cast<uint16_t>(fsum * 65535.0 + 0.5));
          } else {
            out.v.push_back(fsum);
          }
          continue;
        }
        const T s0 = src.at(sx, sy, c), s1 = src.at(sx + 1, sy, c), s2 = src.at(sx, sy + 1, c),
                s3 = src.at(sx + 1, sy + 1, c);
        if constexpr (std::is_same_v<T, uint8_t>) {
          out.v.push_back(static_cast<uint8_t>((w0 * s0 + w1 * s1 + w2 * s2 + w3 * s3 + 8192) >> 14));
        } else if constexpr (std::is_same_v<T, uint16_t>) {
          const double k = 1.5259021896696422e-05;
          double t = (double(w0) * s0) * k;
          t += (double(w1) * s1) * k;
          t += (double(w2) * s2) * k;
          t += (double(w3) * s3) * k;
          t *= 6.103515625e-05;
          out.v.push_back(!(t > 0) ? 0 : t >= 1 ? 65535 : static_cast<uint16_t>(t * 65535.0 + 0.5));
        } else {
          double t = double(w0) * s0;
          t += double(w1) * s1;
          t += double(w2) * s2;
          t += double(w3) * s3;
          out.v.push_back(t * 6.103515625e-05);
        }
      }
    }
  return out;
}

IgcAffine rotation(double degrees, double scale, double tx, double ty) {
  const double r = degrees * 3.141592653589793 / 180;
  return IgcAffine(scale * std::cos(r), scale * std::sin(r), -scale * std::sin(r), scale * std::cos(r), tx, ty);
}

template <class T>
void runCase(PixelTypeId type, int n, const IgcRect& dst, const IgcAffine& m, uint32_t seed, FilterId f = Bilinear) {
  const IgcRect need = IrsAffineNeededSourceRect(f, dst, m);
  Image<T> im = randomImage<T>(need, n, seed);
  IrsRas src = raster(type, need);
  store(src, im);
  IrsRas out = raster(type, dst);
  IrsAffineTransform(out, f, m, src);
  const Image<T> got = load<T>(out, n), want = reference(im, dst, m, f);
  size_t diff = 0;
  for (size_t i = 0; i < want.v.size(); ++i)
    if (std::memcmp(&got.v[i], &want.v[i], sizeof(T)) != 0) ++diff;
  EXPECT_EQ(diff, 0u) << "filter " << f << " type " << type << " " << dst << " " << m;
}

}  // namespace

TEST(IrsOpAffine, NeededRectOfTheIdentity) {
  const struct {
    FilterId f;
    int lo, hi;
  } cases[] = {
      {FourierBox, 0, 128}, {Bilinear, 0, 129}, {Biquadric, -1, 129}, {Lanczos2, -1, 130}, {Lanczos3, -2, 131}};
  for (const auto& c : cases)
    EXPECT_EQ(IrsAffineNeededSourceRect(c.f, IgcRect(0, 0, 128, 128), IgcAffine()), IgcRect(c.lo, c.lo, c.hi, c.hi))
        << c.f;
}

TEST(IrsOpAffine, FixedMappingCentresBothSides) {
  IgcRect r(100, 50, 301, 91);
  IgcAffine inv(0.5, 0, 0, 0.5, 3, 7);  // destination to source
  IgcAffine fixed;
  IgcXY o;
  IgcRect s;
  IrsAffineFixedMapping(r, inv, 2, fixed, o, s);
  EXPECT_EQ(r, IgcRect(100 - 200, 50 - 70, 301 - 200, 91 - 70));
  EXPECT_EQ(o, IgcXY(103, 42));  // N(200, 70) = (103, 42)
  // Pixel (0, 0) from the centre: centre (0.5, 0.5) maps to 0.25, minus 0.5.
  EXPECT_EQ((IgcFXY(0, 0) * fixed).x, -0.25 * 131072);
  // Corner pixels -100 and 100: 0.5 p - 0.25 is -50.25 and 49.75; floor, then + K.
  EXPECT_EQ(s.x0, 103 - 51);
  EXPECT_EQ(s.x1, 103 + 49 + 2);
}

TEST(IrsOpAffine, BilinearMatchesTheFixedPointRules) {
  const struct {
    IgcRect dst;
    IgcAffine m;
  } cases[] = {
      {IgcRect(0, 0, 97, 61), rotation(30, 0.9, 40, -10)},
      {IgcRect(-13, 7, 120, 88), rotation(-17, 1.3, 3.3, 2.1)},
      {IgcRect(0, 0, 130, 90), IgcAffine(2, 0, 0, 2, 0, 0)},           // 2x up
      {IgcRect(5, 5, 6, 40), rotation(30, 0.9, 0, 0)},                 // one column
      {IgcRect(-40, 3, 40, 4), IgcAffine(0.7, 0.2, -0.1, 1.1, 5, 5)},  // one row
  };
  uint32_t seed = 1;
  for (const auto& c : cases) {
    runCase<uint8_t>(RGB, 3, c.dst, c.m, seed++);
    runCase<uint8_t>(BW, 1, c.dst, c.m, seed++);
    runCase<uint8_t>(CMYK, 4, c.dst, c.m, seed++);
    runCase<uint16_t>(RGB16, 3, c.dst, c.m, seed++);
    runCase<double>(RGBD, 3, c.dst, c.m, seed++);
  }
}

TEST(IrsOpAffine, EveryFilterMatchesItsRules) {
  const struct {
    IgcRect dst;
    IgcAffine m;
  } cases[] = {
      {IgcRect(0, 0, 61, 37), rotation(30, 0.9, 40, -10)},
      {IgcRect(-13, 7, 50, 48), IgcAffine(0.6, 0.1, -0.2, 0.45, 3.3, 2.1)},
  };
  uint32_t seed = 100;
  for (FilterId f : {FourierBox, Biquadric, Lanczos2, Lanczos3})
    for (const auto& c : cases) {
      runCase<uint8_t>(RGB, 3, c.dst, c.m, seed++, f);
      runCase<uint8_t>(BW, 1, c.dst, c.m, seed++, f);
      runCase<uint8_t>(CMYK, 4, c.dst, c.m, seed++, f);
      runCase<uint8_t>(xRGB, 4, c.dst, c.m, seed++, f);
      runCase<uint16_t>(RGB16, 3, c.dst, c.m, seed++, f);
      runCase<double>(RGBD, 3, c.dst, c.m, seed++, f);
    }
}

TEST(IrsOpAffine, TilingDoesNotChangeThePixels) {
  // A destination resampled whole and tile by tile, each tile from the same
  // source: every pixel is a function of its own coordinates, so every
  // tiling gives the same bytes.
  const struct {
    const char* name;
    IgcAffine m;
  } transforms[] = {
      {"rotate 10", rotation(10, 1, 37.25, -12.5)},
      {"rotate -33", rotation(-33, 1, 90, 140)},
      {"rotate 10, scale 0.7", rotation(10, 0.7, 5, 5)},
      {"scale 1.37", IgcAffine(1.37, 0, 0, 1.37, 0.3, 0.1)},
      {"skew 12", IgcAffine(1, 0, std::tan(12 * 3.141592653589793 / 180), 1, -20, 0)},
      {"rotate 45, scale 2.5", rotation(45, 2.5, 300, -100)},
  };
  const IgcRect dst(0, 0, 700, 520);
  const int tiles[] = {64, 100, 128, 256, 512};
  for (FilterId f : {Bilinear, Lanczos2, Lanczos3})
    for (const auto& t : transforms) {
      const IgcRect need = IrsAffineNeededSourceRect(f, dst, t.m);
      const Image<uint8_t> im = randomImage<uint8_t>(need, 3, 77);
      IrsRas src = raster(RGB, need);
      store(src, im);
      IrsRas whole = raster(RGB, dst);
      IrsAffineTransform(whole, f, t.m, src);
      const Image<uint8_t> want = load<uint8_t>(whole, 3);
      for (int side : tiles) {
        IrsRas tiled = raster(RGB, dst);
        for (int y = dst.y0; y < dst.y1; y += side)
          for (int x = dst.x0; x < dst.x1; x += side) {
            IrsRas tile(tiled, IgcRect(x, y, std::min(x + side, dst.x1), std::min(y + side, dst.y1)));
            IrsAffineTransform(tile, f, t.m, src);
          }
        const Image<uint8_t> got = load<uint8_t>(tiled, 3);
        size_t diff = 0;
        for (size_t i = 0; i < want.v.size(); ++i) diff += got.v[i] != want.v[i];
        EXPECT_EQ(diff, 0u) << t.name << ", filter " << f << ", tiles of " << side;
      }
    }
}

TEST(IrsOpAffine, NeededRectsHoldEveryFootprintTheRowsVisit) {
  // Positions by the mapping rules, for many random matrices and rectangles;
  // every footprint must lie inside the needed rectangle.
  std::mt19937 g(2024);
  std::uniform_real_distribution<double> u(-1, 1);
  int outside = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    const int K = 1 + trial % 6 == 5 ? 6 : 1 + trial % 6;
    const FilterId f = K == 1 ? FourierBox : K == 2 ? Bilinear : K == 3 ? Biquadric : K == 4 ? Lanczos2 : Lanczos3;
    const IgcAffine m(u(g) * 3, u(g) * 3, u(g) * 3, u(g) * 3, u(g) * 500, u(g) * 500);
    if (std::fabs(m.determinant()) < 1e-3) continue;
    const int x0 = static_cast<int>(u(g) * 300), y0 = static_cast<int>(u(g) * 300);
    const IgcRect dst(x0, y0, x0 + 1 + static_cast<int>(g() % 200), y0 + 1 + static_cast<int>(g() % 200));
    const IgcRect need = IrsAffineNeededSourceRect(f, dst, m);
    const Positions pos(m.inverse(), K);
    for (int y = dst.y0; y < dst.y1; ++y)
      for (int x = dst.x0; x < dst.x1; ++x) {
        int64_t px, py;
        pos.at(x, y, px, py);
        const IgcRect foot(static_cast<int>(px >> 17), static_cast<int>(py >> 17), static_cast<int>((px >> 17) + K),
                           static_cast<int>((py >> 17) + K));
        if (!need.contains(foot) && outside++ < 5) ADD_FAILURE() << trial << " " << foot << " not in " << need;
      }
  }
  EXPECT_EQ(outside, 0);
}

TEST(IrsOpAffine, NeededRectsHoldTheRunsDrift) {
  // An axis that barely moves along a row, its step rounded up by almost
  // half a unit: each run of 256 columns ends about 128 units past the
  // exact map, so a run between the first and the last, ending past a
  // pixel's edge that the last (short) run stays before, holds the extreme.
  // Swept across a pixel, with the source's origin anywhere in it.
  int outside = 0;
  for (FilterId f : {FourierBox, Bilinear, Lanczos2})
    for (int width : {513, 515, 700, 1025})
      for (int i = 0; i < 509; ++i) {
        const int K = f == FourierBox ? 1 : f == Bilinear ? 2 : 4;
        const IgcAffine n((0.5 + 1e-4) / 131072, 0, 0, 1, 7 + i / 509.0, 0.25);
        const IgcAffine m = n.inverse();
        const IgcRect dst(0, 0, width, 2);
        const IgcRect need = IrsAffineNeededSourceRect(f, dst, m);
        const Positions pos(m.inverse(), K);
        for (int y = dst.y0; y < dst.y1; ++y)
          for (int x = dst.x0; x < dst.x1; ++x) {
            int64_t px, py;
            pos.at(x, y, px, py);
            const IgcRect foot(static_cast<int>(px >> 17), static_cast<int>(py >> 17), static_cast<int>((px >> 17) + K),
                               static_cast<int>((py >> 17) + K));
            if (!need.contains(foot) && outside++ < 5)
              ADD_FAILURE() << width << " " << i << " " << foot << " not in " << need;
          }
      }
  EXPECT_EQ(outside, 0);
}

TEST(IrsOpAffine, IdentityIsExactForTheShortFilters) {
  for (FilterId f : {FourierBox, Bilinear, Biquadric}) {
    const IgcRect dst(3, 4, 40, 30);
    const IgcRect need = IrsAffineNeededSourceRect(f, dst, IgcAffine());
    Image<uint8_t> im = randomImage<uint8_t>(need, 3, 7);
    IrsRas src = raster(RGB, need);
    store(src, im);
    IrsRas out = raster(RGB, dst);
    IrsAffineTransform(out, f, IgcAffine(), src);
    const Image<uint8_t> got = load<uint8_t>(out, 3);
    int diff = 0;
    for (int y = dst.y0; y < dst.y1; ++y)
      for (int x = dst.x0; x < dst.x1; ++x)
        for (int c = 0; c < 3; ++c) diff += got.at(x, y, c) != im.at(x, y, c);
    EXPECT_EQ(diff, 0) << f;
  }
}

TEST(IrsOpAffine, FourierBoxMovesDoublesBitForBit) {
  const IgcRect dst(0, 0, 8, 3);
  IrsRas src = raster(RGBD, dst), out = raster(RGBD, dst);
  Image<double> im = randomImage<double>(dst, 3, 3);
  im.v[4] = std::numeric_limits<double>::quiet_NaN();
  uint64_t payload = 0x7ff8dead0000beefull;
  std::memcpy(&im.v[5], &payload, 8);
  store(src, im);
  IrsAffineTransform(out, FourierBox, IgcAffine(), src);
  const Image<double> got = load<double>(out, 3);
  EXPECT_EQ(std::memcmp(got.v.data(), im.v.data(), im.v.size() * 8), 0);
}

TEST(IrsOpAffine, RefusalsRaiseTheirTexts) {
  IrsRas rgb = raster(RGB, IgcRect(0, 0, 8, 8)), rgb2 = raster(RGB, IgcRect(0, 0, 8, 8));
  const struct {
    const char* what;
    std::function<void()> f;
    bool logic;
    const char* text;
  } cases[] = {
      {"no filter", [] { IrsOpAffine op(NoFilterId, IgcAffine()); }, false, "Unexpected Irs::FilterId"},
      {"filter -1", [] { IrsOpAffine op(static_cast<FilterId>(-1), IgcAffine()); }, false, "Unexpected Irs::FilterId"},
      {"filter 6", [] { IrsOpAffine op(static_cast<FilterId>(6), IgcAffine()); }, false, "Unexpected Irs::FilterId"},
      {"singular", [] { IrsOpAffine op(Bilinear, IgcAffine(1, 2, 2, 4, 0, 0)); }, true, "Affine bad arguments"},
      {"not finite", [] { IrsOpAffine op(Bilinear, IgcAffine(NAN, 0, 0, 1, 0, 0)); }, true, "Affine bad arguments"},
      {"infinite shift", [] { IrsOpAffine op(Bilinear, IgcAffine(1, 0, 0, 1, INFINITY, 0)); }, true,
       "Affine bad arguments"},
      {"types differ",
       [] {
         IrsRas a = raster(RGB, IgcRect(0, 0, 4, 4)), b = raster(BGR, IgcRect(0, 0, 4, 4));
         IrsAffineTransform(a, FourierBox, IgcAffine(), b);
       },
       true, "Affine bad arguments"},
      {"indexed",
       [] {
         IrsRas a(new IrsTestRetyped(BW, Index, 4, 4)), b(new IrsTestRetyped(BW, Index, 4, 4));
         IrsAffineTransform(a, FourierBox, IgcAffine(), b);
       },
       true, "Affine bad arguments"},
      {"two components",
       [] {
         IrsRas a = raster(GenericTwo, IgcRect(0, 0, 4, 4)), b = raster(GenericTwo, IgcRect(0, 0, 5, 5));
         IrsAffineTransform(a, Bilinear, IgcAffine(), b);
       },
       false, "Unexpected number of components"},
      {"float, FourierBox",
       [] {
         IrsRas a(new IrsTestRetyped(RGB, RGBF, 4, 4)), b(new IrsTestRetyped(RGB, RGBF, 4, 4));
         IrsAffineTransform(a, FourierBox, IgcAffine(), b);
       },
       false, "Unexpected IgcDataTypeId"},
      {"float, Bilinear",
       [] {
         IrsRas a(new IrsTestRetyped(RGB, RGBF, 4, 4)), b(new IrsTestRetyped(RGB, RGBF, 5, 5));
         IrsAffineTransform(a, Bilinear, IgcAffine(), b);
       },
       false, "Unexpected Irs::Map"},
      {"six components",
       [] {
         IrsRas a = raster(GenericSix, IgcRect(0, 0, 4, 4)), b = raster(GenericSix, IgcRect(0, 0, 4, 4));
         IrsAffineTransform(a, FourierBox, IgcAffine(), b);
       },
       false, "Unexpected number of components"},
  };
  for (const auto& c : cases) {
    IrsRaised r = IrsCatchRaise(c.f);
    EXPECT_TRUE(r.raised) << c.what;
    EXPECT_EQ(r.logicError, c.logic) << c.what;
    EXPECT_EQ(r.description, c.logic ? IrsLogicErrorText(c.text) : IrsUnsupportedText(c.text)) << c.what;
  }
}

TEST(IrsOpAffine, ASourceShortOfTheNeededRectIsRefusedBeforeAnyRead) {
  const IgcRect dst(0, 0, 32, 32);
  const IgcAffine m = rotation(30, 0.9, 10, 5);
  for (FilterId f : {FourierBox, Bilinear, Biquadric, Lanczos2, Lanczos3}) {
    const IgcRect need = IrsAffineNeededSourceRect(f, dst, m);
    // The view one pixel short on each side in turn, and a view that claims
    // the rectangle over a buffer one pixel short.
    for (int side = 0; side < 5; ++side) {
      IgcRect r = need;
      if (side == 0) ++r.x0;
      if (side == 1) ++r.y0;
      if (side == 2) --r.x1;
      if (side == 3) --r.y1;
      IrsRas src = raster(RGB, r);
      if (side == 4) {
        IrsRas small = raster(RGB, IgcRect(need.x0, need.y0, need.x1 - 1, need.y1));
        src = IrsRas(small, need);
      }
      // A source of one value is held to the same rectangle.
      IrsRas solid = IrsCreateRas(IrsRasSpec(RGB, r), false, true);
      if (side == 4)
        solid =
            IrsRas(IrsCreateRas(IrsRasSpec(RGB, IgcRect(need.x0, need.y0, need.x1 - 1, need.y1)), false, true), need);
      for (const IrsRas* s : {&src, &solid}) {
        IrsRas out = raster(RGB, dst);
        IrsRaised raised = IrsCatchRaise([&] { IrsAffineTransform(out, f, m, *s); });
        EXPECT_EQ(raised.description, IrsLogicErrorText("Affine bad arguments"))
            << f << " side " << side << (s == &solid ? " solid" : "");
        EXPECT_FALSE(out.buffer()->hasContents());
      }
    }
    // An empty source (no buffer) is refused too.
    IrsRas out = raster(RGB, dst);
    EXPECT_TRUE(IrsCatchRaise([&] { IrsAffineTransform(out, f, m, IrsRasConst()); }).logicError);
  }
}

TEST(IrsOpAffine, DestinationsBeyondTheFixedPointRangeAreDoneInBands) {
  // 40000 pixels across: one call would need positions past 16384 pixels.
  const IgcRect dst(0, 0, 40000, 2);
  const IgcAffine m(0.5, 0, 0, 1, 0, 0);  // source x = 2 x
  EXPECT_EQ(IrsAffineNeededSourceRect(FourierBox, dst, m), IgcRect(1, 0, 80000, 2));
  const IgcRect need = IrsAffineNeededSourceRect(Bilinear, dst, m);
  EXPECT_EQ(need, IgcRect(0, 0, 80000, 3));
  IrsRas src = raster(BW16, need);
  Image<uint16_t> im{need, 1, {}};
  for (int y = need.y0; y < need.y1; ++y)
    for (int x = need.x0; x < need.x1; ++x) im.v.push_back(static_cast<uint16_t>(x * 7 + y));
  store(src, im);
  for (FilterId f : {FourierBox, Bilinear}) {
    IrsRas out = raster(BW16, dst);
    IrsAffineTransform(out, f, m, src);
    const Image<uint16_t> got = load<uint16_t>(out, 1);
    int bad = 0;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 40000; ++x) {
        // Centre x + 0.5 maps to 2x + 1: the pixel 2x + 1 (FourierBox), or
        // halfway between 2x and 2x + 1 (Bilinear, rounded).
        const int want =
            f == FourierBox ? im.at(2 * x + 1, y, 0) : (im.at(2 * x, y, 0) + im.at(2 * x + 1, y, 0) + 1) / 2;
        if (std::abs(got.at(x, y, 0) - want) > (f == FourierBox ? 0 : 1) && bad++ < 5)
          ADD_FAILURE() << x << "," << y << " " << got.at(x, y, 0) << " " << want;
      }
    EXPECT_EQ(bad, 0) << f;
    // The same as two calls on the halves.
    IrsRas left = raster(BW16, IgcRect(0, 0, 20000, 2)), right = raster(BW16, IgcRect(20000, 0, 40000, 2));
    IrsAffineTransform(left, f, m, src);
    IrsAffineTransform(right, f, m, src);
    const Image<uint16_t> l = load<uint16_t>(left, 1), r = load<uint16_t>(right, 1);
    int split = 0;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 40000; ++x) split += got.at(x, y, 0) != (x < 20000 ? l.at(x, y, 0) : r.at(x, y, 0));
    EXPECT_EQ(split, 0) << f;
  }
}

TEST(IrsOpAffine, HalfTurnsAtTheEdgeOfTheRangeReadOnlyTheSourceView) {
  // Near-half turns of rows about 16380 pixels wide: the positions span
  // almost the whole fixed-point range, and the corners' rectangle may reach a
  // pixel past the runs' positions. Every output pixel must come from the
  // view (the buffer holds 0 left of it), and one call must equal the halves.
  const struct {
    FilterId f;
    int w, h;
    IgcAffine m;
  } cases[] = {
      {Bilinear, 16378, 1,
       IgcAffine(-0.9996247492834428, 0, 0, -0.9996247492834428, 0.13718347007584542, 2.421334577674302)},
      {FourierBox, 16378, 3,
       IgcAffine(-0.99961403771794133, 0, 0, -0.99961403771794133, 0.77506963533735695, 0.045330750951175114)},
      {FourierBox, 16385, 1,
       IgcAffine(-1.0000253843377331, 0.0001026956177834866, -0.0001026956177834866, -1.0000253843377331,
                 -0.93626381584060236, 1.6823899893422938)},
  };
  for (const auto& c : cases) {
    const IgcRect dst(0, 0, c.w, c.h);
    const IgcRect need = IrsAffineNeededSourceRect(c.f, dst, c.m);
    const IgcRect all(need.x0 - 20000, need.y0, need.x1, need.y1);
    IrsRas buffer = raster(BW, all);
    Image<uint8_t> im{all, 1, {}};
    for (int y = all.y0; y < all.y1; ++y)
      for (int x = all.x0; x < all.x1; ++x)
        im.v.push_back(x < need.x0 ? 0 : static_cast<uint8_t>(1 + ((x * 7 + y) % 255 + 255) % 255));
    store(buffer, im);
    const IrsRas src(buffer, need);
    IrsRas out = raster(BW, dst);
    IrsAffineTransform(out, c.f, c.m, src);
    IrsRas left = raster(BW, IgcRect(0, 0, c.w / 2, c.h)), right = raster(BW, IgcRect(c.w / 2, 0, c.w, c.h));
    IrsAffineTransform(left, c.f, c.m, src);
    IrsAffineTransform(right, c.f, c.m, src);
    const Image<uint8_t> got = load<uint8_t>(out, 1), l = load<uint8_t>(left, 1), r = load<uint8_t>(right, 1);
    int outside = 0, split = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        outside += got.at(x, y, 0) == 0;
        split += got.at(x, y, 0) != (x < c.w / 2 ? l.at(x, y, 0) : r.at(x, y, 0));
      }
    EXPECT_EQ(outside, 0) << c.f << " " << c.w;
    EXPECT_EQ(split, 0) << c.f << " " << c.w;
  }
}

TEST(IrsOpAffine, SourcesFarFromTheOriginKeepTheirPositionsSmall) {
  // A source view 40000 pixels wide and a destination at its far end.
  const IgcRect all(0, 0, 40000, 3);
  IrsRas src = raster(BW, all);
  Image<uint8_t> im{all, 1, {}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 40000; ++x) im.v.push_back(static_cast<uint8_t>(x * 13 + y * 5));
  store(src, im);
  const IgcRect dst(39000, 0, 39990, 2);
  IrsRas out = raster(BW, dst);
  IrsAffineTransform(out, Bilinear, IgcAffine(1, 0, 0, 1, 0, 0), src);
  const Image<uint8_t> got = load<uint8_t>(out, 1);
  int bad = 0;
  for (int y = 0; y < 2; ++y)
    for (int x = dst.x0; x < dst.x1; ++x) bad += got.at(x, y, 0) != im.at(x, y, 0);
  EXPECT_EQ(bad, 0);
}

TEST(IrsOpAffine, OneBitDestinationsRunAsFourierBox) {
  // Needed rectangles follow the destination's data type.
  IrsOpAffine op(Lanczos3, IgcAffine());
  EXPECT_EQ(op.neededSourceRect(IrsRasSpec(BW1, IgcRect(0, 0, 16, 16)), IgcRect()).rect, IgcRect(0, 0, 16, 16));
  EXPECT_EQ(op.neededSourceRect(IrsRasSpec(BW4, IgcRect(0, 0, 16, 16)), IgcRect()).rect, IgcRect(-2, -2, 19, 19));
}

TEST(IrsOpAffine, PackedSamplesAreResampledAtEightBits) {
  auto put = [](const IrsRasConst& v, int x, int y, int a) {
    IrsSamples s;
    s.set(IrsMapDataType(v.pixelType().componentMap(0)), a, 0, 0, 0, 0);
    v.buffer()->writePixelValue(IgcPos(x, y) + v.offset(), s);
  };
  auto get = [](const IrsRasConst& v, int x, int y) {
    IrsSamples s;
    v.buffer()->readPixelValue(IgcPos(x, y) + v.offset(), s);
    return s;
  };
  auto same = [](const IrsSamples& a, const IrsSamples& b, IgcDataTypeId dt) { return a.equals(b, dt, 1); };
  // 1-bit: any filter runs as FourierBox, so the identity copies bits.
  {
    const IgcRect r(0, 0, 37, 5);
    IrsRas src = raster(BW1, r), out = raster(BW1, r);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 37; ++x) put(src, x, y, (x * 7 + y * 3) % 5 < 2);
    IrsAffineTransform(out, Lanczos3, IgcAffine(), src);
    int bad = 0;
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 37; ++x) bad += !same(get(out, x, y), get(src, x, y), IgcDtBit1Id);
    EXPECT_EQ(bad, 0);
  }
  // 4-bit keeps its filter: the same as widening to 8 bits, resampling there
  // and narrowing back.
  {
    const IgcRect dst(0, 0, 21, 13);
    const IgcAffine m = rotation(20, 0.8, 3, 1);
    const IgcRect need = IrsAffineNeededSourceRect(Lanczos3, dst, m);
    IrsRas src = raster(BW4, need);
    for (int y = need.y0; y < need.y1; ++y)
      for (int x = need.x0; x < need.x1; ++x) put(src, x, y, (x * 5 + y * 11) % 16);
    IrsRas out = raster(BW4, dst);
    IrsAffineTransform(out, Lanczos3, m, src);
    IrsRas wide = raster(BW, need), wideOut = raster(BW, dst), back = raster(BW4, dst);
    wide.convert(src, 1);
    IrsAffineTransform(wideOut, Lanczos3, m, wide);
    back.convert(wideOut, 1);
    int bad = 0, varied = 0;
    for (int y = 0; y < 13; ++y)
      for (int x = 0; x < 21; ++x) {
        bad += !same(get(out, x, y), get(back, x, y), IgcDtBit4Id);
        varied += !same(get(out, x, y), get(out, 0, 0), IgcDtBit4Id);
      }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(varied, 0);
  }
}

TEST(IrsOpAffine, ConstantColourIsFilledNotResampled) {
  class SolidLike : public IrsBuf_Raster {
   public:
    explicit SolidLike(IgcXY dim) : IrsBuf_Raster(IrsRasSpec(RGB, IgcRect(dim)), {}, IgcXY()) {}
    ValueCase valueCase() const override { return Solid; }
  };
  const IgcAffine m = rotation(30, 0.9, 5, 5);
  const IgcRect need = IrsAffineNeededSourceRect(Lanczos3, IgcRect(0, 0, 10, 10), m);
  IrsRas src(new SolidLike(need.size()));
  src.moveTo(need.minXY());
  Image<uint8_t> im = randomImage<uint8_t>(need, 3, 11);
  store(src, im);
  IrsRas out = raster(RGB, IgcRect(0, 0, 10, 10));
  IrsAffineTransform(out, Lanczos3, m, src);
  const Image<uint8_t> got = load<uint8_t>(out, 3);
  int bad = 0;
  for (size_t i = 0; i < got.v.size(); ++i) bad += got.v[i] != im.v[i % 3];
  EXPECT_EQ(bad, 0);
}

TEST(IrsOpAffine, AlphaIsResampledWithTheColourWeights) {
  // One alpha sample (RGB) and three (RGB3A), interleaved after the colour.
  for (PixelTypeId type : {RGB, RGB3A})
    for (FilterId f : {Bilinear, Lanczos3}) {
      const int na = IrsPixelType(type).matteType().numComponents(), nn = 3 + na;
      const IgcRect dst(0, 0, 23, 17);
      const IgcAffine m = rotation(25, 1.1, 4, -2);
      const IgcRect need = IrsAffineNeededSourceRect(f, dst, m);
      IgcSmartPointer<IrsTestAlphaBuf> sb = new IrsTestAlphaBuf(type, need.size());
      IrsRas src(sb.get());
      src.moveTo(need.minXY());
      Image<uint8_t> all = randomImage<uint8_t>(need, nn, 5);
      std::memcpy(sb->memory(), all.v.data(), all.v.size());
      Image<uint8_t> rgb{need, 3, {}}, a{need, na, {}};
      for (size_t i = 0; i < all.v.size(); ++i) (static_cast<int>(i % nn) >= 3 ? a.v : rgb.v).push_back(all.v[i]);

      IgcSmartPointer<IrsTestAlphaBuf> db = new IrsTestAlphaBuf(type, dst.size());
      IrsRas out(db.get());
      IrsAffineTransform(out, f, m, src);
      const Image<uint8_t> wantRgb = reference(rgb, dst, m, f), wantA = reference(a, dst, m, f);
      int bad = 0;
      for (size_t p = 0; p < wantRgb.v.size() / 3; ++p) {
        for (int c = 0; c < 3; ++c) bad += db->memory()[p * nn + c] != wantRgb.v[p * 3 + c];
        for (int c = 0; c < na; ++c) bad += db->memory()[p * nn + 3 + c] != wantA.v[p * na + c];
      }
      EXPECT_EQ(bad, 0) << type << " filter " << f;
    }
}

TEST(IrsOpAffine, TheAlphaOfADS228TypeKeepsItsFullRange) {
  // CMYK228 has a plain 8-bit matte: its alpha is not brought into 28..228.
  for (FilterId f : {Bilinear, Biquadric}) {
    const IgcRect dst(0, 0, 16, 4);
    const IgcRect need = IrsAffineNeededSourceRect(f, dst, IgcAffine());
    IgcSmartPointer<IrsTestAlphaBuf> sb = new IrsTestAlphaBuf(CMYK228, need.size());
    IrsRas src(sb.get());
    src.moveTo(need.minXY());
    for (size_t i = 0; i < static_cast<size_t>(need.x1 - need.x0) * (need.y1 - need.y0); ++i) {
      for (int c = 0; c < 4; ++c) sb->memory()[i * 5 + c] = static_cast<uint8_t>(i * 17 + c * 60);
      sb->memory()[i * 5 + 4] = static_cast<uint8_t>(i * 16);  // 0 .. 255
    }
    IgcSmartPointer<IrsTestAlphaBuf> db = new IrsTestAlphaBuf(CMYK228, dst.size());
    IrsRas out(db.get());
    IrsAffineTransform(out, f, IgcAffine(), src);
    int bad = 0;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 16; ++x) {
        const size_t s = static_cast<size_t>(y - need.y0) * (need.x1 - need.x0) + (x - need.x0);
        const uint8_t* d = db->memory() + (static_cast<size_t>(y) * 16 + x) * 5;
        bad += d[4] != sb->memory()[s * 5 + 4];
        for (int c = 0; c < 4; ++c) {
          const int v = sb->memory()[s * 5 + c];
          bad += d[c] != (v < 28 ? 28 : v > 228 ? 228 : v);
        }
      }
    EXPECT_EQ(bad, 0) << f;
  }
}

TEST(IrsOpAffine, AConstantSourceAlphaIsFilledIntoTheDestination) {
  // A raster without an alpha plane reads as opaque.
  const IgcRect dst(0, 0, 9, 7);
  const IgcAffine m = rotation(10, 1, 2, 2);
  const IgcRect need = IrsAffineNeededSourceRect(Bilinear, dst, m);
  IrsRas src = raster(RGB, need);
  Image<uint8_t> im = randomImage<uint8_t>(need, 3, 8);
  store(src, im);
  IgcSmartPointer<IrsTestAlphaBuf> db = new IrsTestAlphaBuf(RGB, dst.size());
  IrsRas out(db.get());
  IrsAffineTransform(out, Bilinear, m, src);
  const Image<uint8_t> want = reference(im, dst, m, Bilinear);
  int bad = 0;
  for (size_t p = 0; p < want.v.size() / 3; ++p) {
    for (int c = 0; c < 3; ++c) bad += db->memory()[p * 4 + c] != want.v[p * 3 + c];
    bad += db->memory()[p * 4 + 3] != 255;
  }
  EXPECT_EQ(bad, 0);
}

TEST(IrsAffineRow, WorkedExampleOffsetsAndPhases) {
  // Source view from (10, 20); start (15.25, 22.5), step (0.75, 0.0625).
  const IgcRect r(10, 20, 30, 30);
  Image<uint8_t> im{r, 1, {}};
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = r.x0; x < r.x1; ++x) im.v.push_back(static_cast<uint8_t>((x - 10) + 20 * (y - 20)));
  IrsRas src = raster(BW, r);
  store(src, im);
  const IrsFixedXY start{static_cast<int32_t>(15.25 * 131072), static_cast<int32_t>(22.5 * 131072)};
  const IrsFixedXY step{static_cast<int32_t>(0.75 * 131072), static_cast<int32_t>(0.0625 * 131072)};
  uint8_t near[5] = {0, 0, 0, 0, 99};
  uint8_t* d = near;
  uint8_t* none = nullptr;
  IrsAffineNearestRow<IgcDtBit8Id, 1>(d, 1, none, 0, start, 4, src, step, 0);
  const int offsets[4][2] = {{5, 2}, {6, 2}, {6, 2}, {7, 2}};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(near[i], offsets[i][0] + 20 * offsets[i][1]) << i;
  EXPECT_EQ(near[4], 99);

  uint8_t lin[4];
  uint8_t* l = lin;
  IrsAffineFilterRow<2, Normal8, 1>(l, 1, none, 0, start, 4, src, step, 0, nullptr);
  const int phases[4][2] = {{32, 64}, {0, 72}, {96, 80}, {64, 88}};
  for (int i = 0; i < 4; ++i) {
    const int fx = phases[i][0], fy = phases[i][1], ox = offsets[i][0], oy = offsets[i][1];
    const int v00 = ox + 20 * oy, v01 = v00 + 1, v10 = v00 + 20, v11 = v10 + 1;
    const int s = (128 - fx) * (128 - fy) * v00 + fx * (128 - fy) * v01 + (128 - fx) * fy * v10 + fx * fy * v11;
    EXPECT_EQ(lin[i], (s + 8192) >> 14) << i;
  }
  // A count of 0 or less writes nothing.
  for (int count : {0, -3}) {
    uint8_t guard = 77;
    uint8_t* g = &guard;
    IrsAffineFilterRow<2, Normal8, 1>(g, 1, none, 0, start, count, src, step, 0, nullptr);
    EXPECT_EQ(guard, 77);
  }
}

TEST(IrsAffineRow, PhasesOfPositionsJustBelowAndAboveASample) {
  EXPECT_EQ(IrsAffineDetail::fixedInt(-1), -1);
  EXPECT_EQ(IrsAffineDetail::fixedPhase(-1), 127);
  EXPECT_EQ(IrsAffineDetail::fixedPhase(1023), 0);
  EXPECT_EQ(IrsAffineDetail::fixedPhase(1024), 1);
  EXPECT_EQ(IrsAffineDetail::fixedInt(3 * 131072 + 1023), 3);
}

TEST(IrsAffineKernel, LimitsAndSpecialWeights) {
  // Bilinear at phase (0, 0) gives the top-left sample; DS228 brought into 28..228.
  {
    const uint8_t s[4] = {200, 1, 2, 3};
    uint8_t d = 0;
    uint8_t* dp = &d;
    const uint8_t* sp = s;
    IrsAffineKernelBilinear<Normal8, 1>(dp, sp, 1, 1, 0, 0);
    EXPECT_EQ(d, 200);
    const uint8_t lowCodes[4] = {5, 9, 9, 9}, highCodes[4] = {250, 9, 9, 9};
    for (const uint8_t* c : {lowCodes, highCodes}) {
      const uint8_t* cp = c;
      IrsAffineKernelBilinear<DS228, 1>(dp, cp, 1, 1, 0, 0);
      EXPECT_EQ(d, c == lowCodes ? 28 : 228);
    }
    const uint16_t w[4] = {54321, 1, 2, 3};
    uint16_t dw = 0;
    uint16_t* dwp = &dw;
    const uint16_t* wp = w;
    IrsAffineKernelBilinear<Normal16, 1>(dwp, wp, 1, 1, 0, 0);
    EXPECT_EQ(dw, 54321);
    const double f[4] = {-0.375, 1, 2, 3};
    double df = 0;
    double* dfp = &df;
    const double* fp = f;
    IrsAffineKernelBilinear<MapDouble, 1>(dfp, fp, 1, 1, 0, 0);
    EXPECT_EQ(df, -0.375);
    // 0 | 255 at fx = 127: 253.
    const uint8_t edge[4] = {0, 255, 0, 255};
    sp = edge;
    IrsAffineKernelBilinear<Normal8, 1>(dp, sp, 1, 0, 127, 0);
    EXPECT_EQ(d, 253);
  }
  // Multi-tap codes: all 127 give the map's zero; one 255 copies that tap.
  {
    uint8_t codes[9 + 8];
    std::memset(codes, 127, 9);
    const uint8_t s[9] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    uint8_t d;
    uint8_t* dp = &d;
    const uint8_t* sp = s;
    IrsAffineKernelTaps<3, Normal8, 1>(dp, sp, 1, 1, codes);
    EXPECT_EQ(d, 0);
    IrsAffineKernelTaps<3, DS228, 1>(dp, sp, 1, 1, codes);
    EXPECT_EQ(d, 28);
    codes[5] = 255;
    IrsAffineKernelTaps<3, Normal8, 1>(dp, sp, 1, 1, codes);
    EXPECT_EQ(d, 60);
    // A negative lobe over a dark tap beside bright ones: below zero.
    std::memset(codes, 127, 9);
    codes[4] = 255;
    codes[0] = 0;  // -127/128 on the first tap
    codes[8] = 254;
    const uint8_t dark[9] = {255, 0, 0, 0, 0, 0, 0, 0, 0};
    sp = dark;
    IrsAffineKernelTaps<3, Normal8, 1>(dp, sp, 1, 1, codes);
    EXPECT_EQ(d, 0);
    IrsAffineKernelTaps<3, DS228, 1>(dp, sp, 1, 1, codes);
    EXPECT_EQ(d, 28);
    // An overshoot: a weight above 1 over a bright tap.
    std::memset(codes, 127, 9);
    codes[4] = 255;
    codes[0] = 255;
    codes[8] = 0;
    const uint8_t bright[9] = {255, 0, 0, 0, 255, 0, 0, 0, 0};
    sp = bright;
    IrsAffineKernelTaps<3, Normal8, 1>(dp, sp, 1, 1, codes);
    EXPECT_EQ(d, 255);
    IrsAffineKernelTaps<3, DS228, 1>(dp, sp, 1, 1, codes);
    EXPECT_EQ(d, 228);
  }
  // 16-bit and double multi-tap: negatives and overshoots.
  {
    float w[9] = {-0.5f, 0, 0, 0, 1.5f, 0, 0, 0, 0};
    const uint16_t s[9] = {65535, 0, 0, 0, 0, 0, 0, 0, 0};
    uint16_t d = 1;
    uint16_t* dp = &d;
    const uint16_t* sp = s;
    IrsAffineKernelTaps<3, Normal16, 1>(dp, sp, 1, 1, w);
    EXPECT_EQ(d, 0);
    const uint16_t s2[9] = {0, 0, 0, 0, 65535, 0, 0, 0, 0};
    sp = s2;
    IrsAffineKernelTaps<3, Normal16, 1>(dp, sp, 1, 1, w);
    EXPECT_EQ(d, 65535);
    const double f[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};
    double df;
    double* dfp = &df;
    const double* fp = f;
    IrsAffineKernelTaps<3, MapDouble, 1>(dfp, fp, 1, 1, w);
    EXPECT_EQ(df, -0.5);
  }
  // A pixel step wider than the components: the samples after them stay.
  {
    const uint8_t s[2 * 2 * 4] = {1, 2, 3, 9, 5, 6, 7, 9, 1, 2, 3, 9, 5, 6, 7, 9};
    uint8_t d[4] = {0, 0, 0, 42};
    uint8_t* dp = d;
    const uint8_t* sp = s;
    IrsAffineKernelBilinear<Normal8, 3>(dp, sp, 4, 4, 64, 64);
    EXPECT_EQ(d[0], 3);
    EXPECT_EQ(d[3], 42);
  }
}

namespace {

// Random footprints of K x K pixels of N samples, pixel step `step`, in a
// buffer that ends right after the footprint's last sample (so a read past
// it shows under the address sanitizer).
template <int K, int N>
void randomFootprints(int step, uint32_t seed) {
  std::mt19937 g(seed);
  IrsWeightValueTable table;
  const int rowInc = step * K + 5;
  const size_t size = static_cast<size_t>(rowInc) * (K - 1) + static_cast<size_t>(step) * (K - 1) + N;
  for (int trial = 0; trial < 1000; ++trial) {
    std::vector<uint8_t> s8(size);
    std::vector<uint16_t> s16(size);
    std::vector<double> sd(size);
    for (size_t i = 0; i < size; ++i) {
      s8[i] = static_cast<uint8_t>(g());
      s16[i] = static_cast<uint16_t>(g());
      sd[i] = std::uniform_real_distribution<double>(-1, 2)(g);
    }
    uint8_t codes[K * K + 8] = {};  // the kernels read 8 bytes a row
    float w[K * K];
    for (int j = 0; j < K * K; ++j) {
      codes[j] = static_cast<uint8_t>(g());
      w[j] = std::uniform_real_distribution<float>(-0.3f, 0.6f)(g);
    }
    uint8_t d8[N], dds[N];
    uint16_t d16[N];
    double dd[N];
    uint8_t* p8 = d8;
    uint8_t* pds = dds;
    uint16_t* p16 = d16;
    double* pd = dd;
    const uint8_t* q8 = s8.data();
    const uint16_t* q16 = s16.data();
    const double* qd = sd.data();
    const std::ptrdiff_t residual = rowInc - (K - 1) * step;
    IrsAffineKernelTaps<K, Normal8, N>(p8, q8, step, residual, codes);
    IrsAffineKernelTaps<K, DS228, N>(pds, q8, step, residual, codes);
    IrsAffineKernelTaps<K, Normal16, N>(p16, q16, step, residual, w);
    IrsAffineKernelTaps<K, MapDouble, N>(pd, qd, step, residual, w);
    for (int c = 0; c < N; ++c) {
      int sum = 0;
      double t16 = 0, td = 0;
      for (int r = 0; r < K; ++r)
        for (int k = 0; k < K; ++k) {
          const size_t at = static_cast<size_t>(r) * rowInc + static_cast<size_t>(k) * step + c;
          sum += table(s8[at], codes[r * K + k]);
          t16 += (s16[at] * 1.5259021896696422e-05) * double(w[r * K + k]);
          td += sd[at] * double(w[r * K + k]);
        }
      const int q = sum / 128;
      ASSERT_EQ(d8[c], q < 0 ? 0 : q > 255 ? 255 : q) << K << "x" << N << " step " << step << " trial " << trial;
      ASSERT_EQ(dds[c], q < 28 ? 28 : q > 228 ? 228 : q) << K << "x" << N << " step " << step;
      ASSERT_EQ(d16[c], !(t16 > 0) ? 0 : t16 >= 1 ? 65535 : static_cast<int>(t16 * 65535.0 + 0.5)) << trial;
      ASSERT_EQ(dd[c], td) << trial;
    }
  }
}

}  // namespace

TEST(IrsAffineKernel, MultiTapAgainstTheRulesOnRandomFootprints) {
  uint32_t seed = 1;
  for (int step : {3, 4, 5}) {
    randomFootprints<3, 3>(step, seed++);
    randomFootprints<4, 3>(step, seed++);
    randomFootprints<6, 3>(step, seed++);
  }
  for (int step : {4, 6}) {
    randomFootprints<3, 4>(step, seed++);
    randomFootprints<6, 4>(step, seed++);
    randomFootprints<4, 5>(step + 1, seed++);
  }
  randomFootprints<6, 1>(1, seed++);
  randomFootprints<3, 1>(2, seed++);
}

namespace {

int alphaAt(const IrsRasConst& v, int x, int y) {
  IrsSamples s;
  v.readAlphaValue(IgcPos(x, y), s);
  return s.bytes()[0];
}

}  // namespace

TEST(IrsOpAffine, PackedRastersKeepTheirAlphaWhereTheDestinationsReadsOpaque) {
  // A 4-bit and a 2-bit source with a raster alpha, into a destination whose
  // alpha plane is opaque before the call: the alpha moves with the colour.
  for (PixelTypeId type : {BW4, BW2}) {
    const IgcRect dst(0, 0, 11, 6);
    const IgcRect need = IrsAffineNeededSourceRect(Bilinear, dst, IgcAffine());
    IrsRas src = IrsCreateRas(IrsRasSpec(type, need), true, false);
    const IrsPixelType mt = src.buffer()->mattePixelType();
    for (int y = need.y0; y < need.y1; ++y)
      for (int x = need.x0; x < need.x1; ++x) {
        IrsSamples c, a;
        c.set(IrsMapDataType(src.pixelType().componentMap(0)), (x + y) % 3, 0, 0, 0, 0);
        a.set(IrsMapDataType(mt.componentMap(0)), ((x * 3 + y) % 4) * 85, 0, 0, 0, 0);
        src.buffer()->writePixelValue(IgcPos(x, y) + src.offset(), c);
        src.buffer()->writeAlphaValue(IgcPos(x, y) + src.offset(), a);
      }
    ASSERT_TRUE(src.usesAlpha());
    IrsRas out = IrsCreateRasStandard(IrsRasSpec(type, dst));
    out.buf()->changeHasAlpha(true);
    IrsSamples one;
    one.setOne(out.buffer()->mattePixelType().componentMap(0));
    out.buffer()->fillAlpha(out.bufferRect(), one);
    ASSERT_FALSE(out.usesAlpha());
    IrsAffineTransform(out, Bilinear, IgcAffine(), src);
    int bad = 0, clear = 0;
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 11; ++x) {
        bad += alphaAt(out, x, y) != alphaAt(src, x, y);
        clear += alphaAt(out, x, y) == 0;
      }
    EXPECT_EQ(bad, 0) << type;
    EXPECT_GT(clear, 0) << type;
  }
}

TEST(IrsOpAffine, RectanglesWiderThanTheIntRangeArePlannedIn64Bits) {
  // Three billion destination pixels across onto three thousand source
  // pixels: x + 0.5 maps to (x + 0.5) / 10^6, less half a pixel for the
  // first tap.
  const IgcRect dst(-1500000000, 0, 1500000000, 1);
  const IgcAffine m(1e6, 0, 0, 1, 0, 0);
  EXPECT_EQ(IrsAffineNeededSourceRect(Bilinear, dst, m), IgcRect(-1501, 0, 1501, 2));
  EXPECT_EQ(IrsAffineNeededSourceRect(FourierBox, IgcRect(0, 0, 2147483647, 1), m), IgcRect(0, 0, 2148, 1));
  // Too far for one plan in both directions: halves of halves.
  const IgcRect far(-2100000000, -2100000000, 2100000000, 2100000000);
  const IgcRect need = IrsAffineNeededSourceRect(FourierBox, far, IgcAffine(1e5, 0, 0, 1e5, 0, 0));
  EXPECT_EQ(need, IgcRect(-21000, -21000, 21000, 21000));
}

TEST(IrsOpAffine, AConstantSourceIsFilledBeforeTheRectangleIsCutIntoBands) {
  // A 2048-square destination from a source ten thousand times larger: every
  // band of one plan would be a pixel or two. One value fills it at once.
  const IgcRect dst(0, 0, 2048, 2048);
  const IgcAffine m(1e-4, 0, 0, 1e-4, 0, 0);
  IrsRas src = IrsCreateRas(IrsRasSpec(RGB, IgcRect(-100, -100, 20480100, 20480100)), false, true);
  IrsSamples v;
  v.set(IgcDtBit8Id, 10, 20, 30, 0, 0);
  src.buffer()->fill(src.bufferRect(), v);
  ASSERT_EQ(src.buffer()->valueCase(), Solid);
  IrsRas out = raster(RGB, dst);
  const auto t0 = std::chrono::steady_clock::now();
  IrsAffineTransform(out, Lanczos3, m, src);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // 2.1 s when the bands came first, about 1 ms now (36 ms on the first call,
  // which builds the kernel's tables); sanitizer builds run many times slower.
#ifdef PICTAVO_SANITIZED
  EXPECT_LT(seconds, 5.0);
#else
  EXPECT_LT(seconds, 0.5);
#endif
  const Image<uint8_t> got = load<uint8_t>(out, 3);
  int bad = 0;
  for (size_t i = 0; i < got.v.size(); ++i) bad += got.v[i] != (i % 3 + 1) * 10;
  EXPECT_EQ(bad, 0);
}

TEST(IrsOpAffine, ADestinationViewPastItsBufferIsRefusedForAConstantSourceToo) {
  const IgcRect dst(0, 0, 8, 8);
  const IrsRasConst constant = [&] {
    IrsRas s = IrsCreateRas(IrsRasSpec(RGB, IgcRect(-4, -4, 12, 12)), false, true);
    IrsSamples v;
    v.set(IgcDtBit8Id, 1, 2, 3, 0, 0);
    s.buffer()->fill(s.bufferRect(), v);
    return IrsRasConst(s);
  }();
  IrsRas varied = raster(RGB, IgcRect(-4, -4, 12, 12));
  store(varied, randomImage<uint8_t>(varied.rect(), 3, 4));
  for (const IrsRasConst* src : {&constant, static_cast<const IrsRasConst*>(&varied)}) {
    IrsRas small = raster(RGB, IgcRect(0, 0, 8, 7));
    IrsRas out(small, dst);
    const IrsRaised r = IrsCatchRaise([&] { IrsAffineTransform(out, Bilinear, IgcAffine(), *src); });
    EXPECT_EQ(r.description, IrsLogicErrorText("IrsBuf access outside the buffer"))
        << (src == &constant ? "constant" : "varied");
    EXPECT_FALSE(small.buffer()->hasContents()) << (src == &constant ? "constant" : "varied");
  }
}

TEST(IrsOpAffine, AConstantColourOverARasterAlphaResamplesTheAlpha) {
  class SolidColour : public IrsTestAlphaBuf {
   public:
    explicit SolidColour(IgcXY dim) : IrsTestAlphaBuf(RGB, dim) {}
    ValueCase valueCase() const override { return Solid; }
  };
  const IgcRect dst(0, 0, 19, 13);
  const IgcAffine m = rotation(20, 1.2, 3, -1);
  const IgcRect need = IrsAffineNeededSourceRect(Bilinear, dst, m);
  IgcSmartPointer<SolidColour> sb = new SolidColour(need.size());
  IrsRas src(sb.get());
  src.moveTo(need.minXY());
  Image<uint8_t> a = randomImage<uint8_t>(need, 1, 21);
  for (size_t p = 0; p < a.v.size(); ++p) {
    for (int c = 0; c < 3; ++c) sb->memory()[p * 4 + c] = static_cast<uint8_t>(40 + c);
    sb->memory()[p * 4 + 3] = a.v[p];
  }
  IgcSmartPointer<IrsTestAlphaBuf> db = new IrsTestAlphaBuf(RGB, dst.size());
  IrsRas out(db.get());
  IrsAffineTransform(out, Bilinear, m, src);
  const Image<uint8_t> want = reference(a, dst, m, Bilinear);
  int bad = 0;
  for (size_t p = 0; p < want.v.size(); ++p) {
    for (int c = 0; c < 3; ++c) bad += db->memory()[p * 4 + c] != 40 + c;
    bad += db->memory()[p * 4 + 3] != want.v[p];
  }
  EXPECT_EQ(bad, 0);
}

TEST(IrsOpAffine, FixedMappingHalvesEachCornerAndRoundsHalvesDown) {
  // Centre (1 / 2 + 5 / 2, 3 / 2 + 10 / 2) = (2, 6), not (3, 6) or (3, 7).
  IgcRect r(1, 3, 5, 10);
  // The centre maps to (4.5, -1.5): halves go down, to (4, -2).
  IgcAffine inv(1, 0, 0, 1, 2.5, -7.5);
  IgcAffine fixed;
  IgcXY o;
  IgcRect s;
  IrsAffineFixedMapping(r, inv, 1, fixed, o, s);
  EXPECT_EQ(r, IgcRect(-1, -3, 3, 4));
  EXPECT_EQ(o, IgcXY(4, -2));
  // Corner (-1, -3) + 0.5 maps to (4.5 - 1 - 4, -1.5 - 3 + 2) + 0.5 in
  // source pixels from o.
  EXPECT_EQ((IgcFXY(-1, -3) * fixed).x, 0.0);
  EXPECT_EQ((IgcFXY(-1, -3) * fixed).y, -2.0 * 131072);
}

TEST(IrsAffineKernel, SixteenBitTapsScaleEachSampleToUnitsBeforeItsWeight) {
  // (35756 / 65535) x 0.625 is just below 22347.5 / 65535; the sample times
  // the scaled weight, or the weighted sample scaled, is just above it.
  for (int tap = 0; tap < 9; ++tap) {
    float weights[9] = {};
    weights[tap] = 0.625f;
    uint16_t s[9];
    for (uint16_t& v : s) v = 35756;
    uint16_t d = 0;
    uint16_t* dp = &d;
    const uint16_t* sp = s;
    IrsAffineKernelTaps<3, Normal16, 1>(dp, sp, 1, 1, weights);
    EXPECT_EQ(d, 22347) << tap;
  }
}
