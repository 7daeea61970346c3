// Painting paths into raster views: point-sampled fills against a per-pixel
// point-in-polygon reference, anti-aliased fills against the exact covered
// area of each pixel, the blend of partial coverage per map, clipping to the
// view and the buffer, and the refusals.

#include "Irs/IrsPolygonFill.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Igc/IgcScanConverter.h"
#include "Irs/IrsArithTables.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsRas.h"
#include "Irs/IrsSwitch.h"
#include "Support/IrsRaise.h"

using namespace Irs;

namespace {

using Poly = std::vector<IgcFXY>;

IgcPath pathOf(const std::vector<Poly>& contours, int fillType) {
  IgcPath p;
  for (const Poly& c : contours) {
    p.moveTo(c[0]);
    for (std::size_t i = 1; i < c.size(); ++i) p.lineTo(c[i]);
    p.closeContour();
  }
  p.setFillType(fillType);
  return p;
}

Poly rectPoly(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

// The stored first sample of the pixel at a view position, as a double
// (integer maps give their code).
double storedAt(const IrsRasConst& view, int x, int y) {
  return IrsSwitchMapNoInd(view.map(), [&](auto tag) -> double {
    IrsBufReadAccess<decltype(tag)> acc;
    acc.open(view, IgcRect(x, y, x + 1, y + 1));
    if constexpr (std::is_pointer_v<decltype(acc.ptr())>)
      return double(*acc.ptr());
    else
      return double(unsigned(*acc.ptr()));
  });
}

// Point-in-polygon of a pixel centre, counting an edge's crossing with the
// centre's line when the line lies in (upper y, lower y] and the crossing is
// at or left of the centre; the winding adds +1 for downward edges.
bool centreInside(const std::vector<Poly>& contours, int fillType, double cx, double cy) {
  int winding = 0, crossings = 0;
  for (const Poly& c : contours) {
    for (std::size_t i = 0; i < c.size(); ++i) {
      IgcFXY a = c[i], b = c[(i + 1) % c.size()];
      int dir = 1;
      if (a.y > b.y) {
        std::swap(a, b);
        dir = -1;
      }
      if (!(a.y < cy && cy <= b.y)) continue;
      const double x = a.x + (cy - a.y) * (b.x - a.x) / (b.y - a.y);
      if (x <= cx) {
        winding += dir;
        ++crossings;
      }
    }
  }
  return fillType == 0 ? winding != 0 : fillType == 1 ? (crossings & 1) != 0 : false;
}

// The area of a simple polygon inside the unit cell at (x, y): the polygon
// cut by the cell's four sides (Sutherland-Hodgman), then the shoelace sum.
double cellArea(const Poly& poly, int x, int y) {
  Poly p = poly;
  auto cut = [&p](auto inside, auto cross) {
    Poly out;
    for (std::size_t i = 0; i < p.size(); ++i) {
      const IgcFXY a = p[i], b = p[(i + 1) % p.size()];
      const bool ia = inside(a), ib = inside(b);
      if (ia) out.push_back(a);
      if (ia != ib) out.push_back(cross(a, b));
    }
    p = out;
  };
  auto atX = [](double X) {
    return [X](IgcFXY a, IgcFXY b) { return IgcFXY(X, a.y + (X - a.x) * (b.y - a.y) / (b.x - a.x)); };
  };
  auto atY = [](double Y) {
    return [Y](IgcFXY a, IgcFXY b) { return IgcFXY(a.x + (Y - a.y) * (b.x - a.x) / (b.y - a.y), Y); };
  };
  cut([x](IgcFXY q) { return q.x >= x; }, atX(x));
  cut([x](IgcFXY q) { return q.x <= x + 1; }, atX(x + 1));
  cut([y](IgcFXY q) { return q.y >= y; }, atY(y));
  cut([y](IgcFXY q) { return q.y <= y + 1; }, atY(y + 1));
  double s = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const IgcFXY a = p[i], b = p[(i + 1) % p.size()];
    s += a.x * b.y - b.x * a.y;
  }
  return std::fabs(s) / 2;
}

// A polygon with random vertices (self-intersecting, so the rules differ),
// reaching well outside the box [lo, hi)^2.
Poly randomPolygon(std::mt19937& rng, int n, double lo, double hi) {
  std::uniform_real_distribution<double> d(lo, hi);
  Poly p;
  for (int i = 0; i < n; ++i) p.emplace_back(d(rng), d(rng));
  return p;
}

// A star-shaped (simple) polygon around a centre.
Poly randomStar(std::mt19937& rng, int n, IgcFXY centre, double rMin, double rMax) {
  std::uniform_real_distribution<double> r(rMin, rMax), jitter(0.1, 0.9);
  Poly p;
  for (int i = 0; i < n; ++i) {
    const double t = 2 * M_PI * (i + jitter(rng)) / n;
    const double radius = r(rng);
    p.emplace_back(centre.x + radius * std::cos(t), centre.y + radius * std::sin(t));
  }
  return p;
}

void paint(IrsRas& view, const IgcPath& path, bool antiAlias) {
  IgcScanConverter sc(path);
  sc.setAntiAlias(antiAlias);
  IrsPolygonFill(view, sc);
}

// The stored value of full coverage and of a cleared pixel, per type.
struct TypeCase {
  PixelTypeId type;
  double full;
  double empty;
};

const TypeCase kTypes[] = {
    {Matte, 255, 0},      {MatteInv, 0, 255}, {Matte1, 1, 0},      {Matte1Inv, 0, 1},   {Matte2, 3, 0},
    {Matte4, 15, 0},      {Matte4Inv, 0, 15}, {Matte16, 65535, 0}, {Matte16Inv, 0, 65535},
    {MatteD, 1, 0},       {MatteDInv, 0, 1},  {CMYK228, 228, 28},  {RGB, 255, 0},
};

}  // namespace

// Random self-intersecting polygons that leave the view on every side, both
// rules, every map: each pixel is full where its centre is inside and
// cleared elsewhere, including views not at the origin and views larger than
// their buffer.
TEST(IrsPolygonFill, PointSampledMatchesCentreInsideTest) {
  std::mt19937 rng(1234);
  int checked = 0;
  for (int round = 0; round < 6; ++round) {
    const std::vector<Poly> contours = {randomPolygon(rng, 9, -15, 55), randomPolygon(rng, 5, 0, 40)};
    for (int rule : {0, 1}) {
      const IgcPath path = pathOf(contours, rule);
      for (const TypeCase& tc : kTypes) {
        SCOPED_TRACE(std::string(IrsPixelTypeName(tc.type)) + " rule " + std::to_string(rule));
        // The buffer covers (3, 5)-(39, 33); the view reaches beyond it.
        IrsRas whole = IrsCreateRas(IrsRasSpec(tc.type, IgcRect(3, 5, 39, 33)));
        IrsRas view(whole, IgcRect(-4, 0, 45, 40));
        paint(view, path, false);
        for (int y = 5; y < 33; ++y)
          for (int x = 3; x < 39; ++x) {
            const bool in = centreInside(contours, rule, x + 0.5, y + 0.5);
            ASSERT_EQ(storedAt(whole, x, y), in ? tc.full : tc.empty) << x << "," << y;
            ++checked;
          }
      }
    }
  }
  EXPECT_GT(checked, 100000);
}

// Star polygons of long chords: many crossings per row that pass each other
// from one row to the next.
TEST(IrsPolygonFill, PointSampledStarsMatchCentreInsideTest) {
  for (int step : {7, 37, 49}) {
    Poly star;
    for (int i = 0; i < 101; ++i) {
      const double t = 2 * M_PI * double(i * step % 101) / 101;
      star.emplace_back(30.3 + 33 * std::cos(t), 29.8 + 33 * std::sin(t));
    }
    for (int rule : {0, 1}) {
      IrsRas view = IrsCreateRas(IrsRasSpec(Matte, IgcRect(0, 0, 60, 60)));
      paint(view, pathOf({star}, rule), false);
      for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x)
          ASSERT_EQ(storedAt(view, x, y), centreInside({star}, rule, x + 0.5, y + 0.5) ? 255 : 0)
              << "step " << step << " rule " << rule << " " << x << "," << y;
    }
  }
}

// Anti-aliased coverage of simple polygons crossing the view's sides equals
// each pixel's exact covered area; into a Normal8 matte it is that area
// scaled and rounded (within one code of the rounding of the exact area).
TEST(IrsPolygonFill, AntiAliasedMatchesExactArea) {
  std::mt19937 rng(99);
  for (int round = 0; round < 8; ++round) {
    const Poly star = randomStar(rng, 11, IgcFXY(20.3, 14.7), 4, 26);
    for (int rule : {0, 1}) {
      const IgcPath path = pathOf({star}, rule);
      IrsRas real = IrsCreateRas(IrsRasSpec(MatteD, IgcRect(2, 1, 38, 29)));
      IrsRas bytes = IrsCreateRas(IrsRasSpec(Matte, IgcRect(2, 1, 38, 29)));
      paint(real, path, true);
      paint(bytes, path, true);
      for (int y = 1; y < 29; ++y)
        for (int x = 2; x < 38; ++x) {
          const double area = cellArea(star, x, y);
          ASSERT_NEAR(storedAt(real, x, y), area, 1e-9) << x << "," << y;
          ASSERT_NEAR(storedAt(bytes, x, y), std::trunc(area * 255 + 0.5), 1.0) << x << "," << y;
        }
    }
  }
}

// Two overlapping rectangles of the same orientation: the non-zero rule
// covers their union, even-odd leaves the overlap empty; anti-aliased
// coverage follows the rule too.
TEST(IrsPolygonFill, RulesOnOverlappingRectangles) {
  const std::vector<Poly> contours = {rectPoly(1.25, 1.5, 7.75, 6.5), rectPoly(4.5, 3.25, 10.5, 9.75)};
  auto overlap = [](double a0, double a1, double b0, double b1) { return std::max(0.0, std::min(a1, b1) - std::max(a0, b0)); };
  auto rectCell = [&](const Poly& r, int x, int y) { return overlap(r[0].x, r[2].x, x, x + 1) * overlap(r[0].y, r[2].y, y, y + 1); };
  for (int rule : {0, 1}) {
    IrsRas view = IrsCreateRas(IrsRasSpec(MatteD, IgcRect(0, 0, 12, 11)));
    paint(view, pathOf(contours, rule), true);
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < 12; ++x) {
        const double a = rectCell(contours[0], x, y), b = rectCell(contours[1], x, y);
        const Poly both = rectPoly(4.5, 3.25, 7.75, 6.5);
        const double ab = rectCell(both, x, y);
        const double expected = rule == 0 ? a + b - ab : a + b - 2 * ab;
        ASSERT_NEAR(storedAt(view, x, y), expected, 1e-12) << "rule " << rule << " " << x << "," << y;
      }
  }
}

TEST(IrsPolygonFill, SquareIntoFreshMatte) {
  IrsRas view = IrsCreateRas(IrsRasSpec(Matte, IgcRect(0, 0, 8, 6)));
  paint(view, pathOf({rectPoly(2, 1, 5, 4)}, 0), false);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(storedAt(view, x, y), x >= 2 && x < 5 && y >= 1 && y < 4 ? 255 : 0) << x << "," << y;
  EXPECT_TRUE(view.buf()->hasContents());
}

// Partial coverage blends as a union with what the pixel holds, per map and
// polarity: the same path painted twice, and a path over a set value.
TEST(IrsPolygonFill, PartialCoverageBlendsAsUnion) {
  struct Case {
    PixelTypeId type;
    double coverageHeight;  // the path covers [0, 1) x [0, h) of pixel (0, 0)
    double before;          // stored value before the first paint (-1: fresh buffer)
    double afterOne, afterTwo;
  };
  const IrsMulTable8 t8;
  const Case cases[] = {
      {Matte, 0.5, -1, 128, double(256 - t8(128, 128))},                    // 128, then 192
      {MatteInv, 0.5, -1, double(255 - t8(255, 128)), double(127 - t8(127, 128))},  // 127, then 64
      {Matte, 0.25, 100, double(64 + 100 - t8(100, 64)), 0},
      {Matte1, 0.49, -1, 0, 0},
      {Matte1, 0.5, -1, 1, 1},
      {Matte1Inv, 0.5, -1, 0, 0},
      {Matte1Inv, 0.49, -1, 1, 1},
      {Matte2, 0.5, -1, 2, 2 + 2 - 1},  // C = trunc(1.5 + 0.5) = 2, T2[2][2] = (4 + 1) / 3 = 1
      {Matte4, 0.5, -1, 8, 8 + 8 - 4},  // T4[8][8] = (64 + 7) / 15 = 4
      {Matte16, 0.5, -1, 32768, 32768 + 32768 - double((32768ull * 32768 + 32767) / 65535)},  // 49152
      {Matte16Inv, 0.5, -1, 65535 - 32768, 32767 - double((32767ull * 32768 + 32767) / 65535)},  // 16383
      // Over odd values the product rounds to nearest: (49151 x 16385 + 32767) / 65535 = 12289, and
      // (1024 x 65503 + 32767) / 65535 = 1023 (65535ths, not 65536ths, and half down).
      {Matte16, 0.75, 16385, 49151 + 16385 - 12289, 0},
      {Matte16, 1.0 / 64, 65503, 1024 + 65503 - 1023, 0},
      {MatteD, 0.5, -1, 0.5, 0.75},
      {MatteDInv, 0.5, -1, 0.5, 0.25},
      // DS228: the union taken on the values (code - 28) / 200.
      {CMYK228, 0.5, -1, 28 + 100, 28 + 150},
      {CMYK228, 0.75, -1, 28 + 150, 216},  // C = 191: code(191 / 255) rounds 149.8 up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(IrsPixelTypeName(c.type)) + " h " + std::to_string(c.coverageHeight));
    IrsRas view = IrsCreateRas(IrsRasSpec(c.type, IgcRect(0, 0, 3, 2)));
    if (c.before >= 0) {
      IrsSamples s;
      s.set(IrsMapDataType(IrsPixelType(c.type).componentMap(0)), int(c.before), 0, 0, 0, 0);
      view.buf()->fill(view.buf()->rect(), s);
    }
    const IgcPath path = pathOf({rectPoly(0, 0, 1, c.coverageHeight)}, 0);
    paint(view, path, true);
    EXPECT_EQ(storedAt(view, 0, 0), c.afterOne);
    if (c.before >= 0) continue;
    paint(view, path, true);
    EXPECT_EQ(storedAt(view, 0, 0), c.afterTwo);
  }
}

// A buffer with contents keeps them outside the path; only the view's part
// of the buffer is written, the spans are clipped to it, and the coverage
// used at the view's left side is that of the pixels inside.
TEST(IrsPolygonFill, KeepsContentsAndClipsToTheView) {
  IrsRas whole = IrsCreateRas(IrsRasSpec(Matte, IgcRect(0, 0, 10, 8)));
  IrsSamples seven;
  seven.set(IgcDtBit8Id, 7, 0, 0, 0, 0);
  whole.buf()->fill(whole.buf()->rect(), seven);
  IrsRas view(whole, IgcRect(3, 2, 7, 6));
  const IrsMulTable8 t8;
  // A wedge from far left of the view to far right: coverage varies by column.
  const Poly wedge = {{-20, 0.5}, {30, 0.5}, {30, 7.5}, {-20, 2.5}};
  paint(view, pathOf({wedge}, 0), true);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) {
      const bool inView = x >= 3 && x < 7 && y >= 2 && y < 6;
      if (!inView) {
        EXPECT_EQ(storedAt(whole, x, y), 7) << x << "," << y;
        continue;
      }
      const double c = cellArea(wedge, x, y);
      const double C = std::trunc(c * 255 + 0.5);
      EXPECT_NEAR(storedAt(whole, x, y), C + 7 - t8(7, int(C)), 1.0) << x << "," << y;
    }
}

// Rows above the view are passed over without being produced, the first row
// at or below its bottom ends the fill, and the converter's column clip is
// restored.
TEST(IrsPolygonFill, ReadsOnlyTheViewsRows) {
  const IgcPath path = pathOf({rectPoly(0, 0, 6, 100)}, 0);
  IrsRas view = IrsCreateRas(IrsRasSpec(Matte, IgcRect(0, 40, 6, 44)));
  IgcScanConverter sc(path);
  sc.setAntiAlias(false);
  IrsPolygonFill(view, sc);
  EXPECT_EQ(sc.currentRow(), 45);  // row 44 was produced and ended the fill
  EXPECT_EQ(sc.columnClipX0(), INT32_MIN);
  EXPECT_EQ(sc.columnClipX1(), INT32_MAX);
  for (int y = 40; y < 44; ++y) EXPECT_EQ(storedAt(view, 5, y), 255);
  // The rest of the rows are still there for the caller.
  IgcSpanRow row;
  ASSERT_TRUE(sc.nextRow(row));
  EXPECT_EQ(row.y0(), 45);
}

namespace {

// A stand-in buffer that holds one value and cannot change.
class FixedBuf : public IrsBuf {
 public:
  explicit FixedBuf(IrsPixelType t) : type_(t) {}
  const IrsPixelType& pixelType() const override { return type_; }
  IgcXY dim() const override { return IgcXY(4, 4); }
  ValueCase valueCase() const override { return Irs::Solid; }
  void fill(const IgcRect&, const IrsSamples&) override { ++fills; }
  int fills = 0;

 private:
  IrsPixelType type_;
};

}  // namespace

TEST(IrsPolygonFill, RefusalsChangeNothing) {
  const IgcPath path = pathOf({rectPoly(0, 0, 4, 4)}, 0);
  struct Case {
    PixelTypeId type;
    const char* text;
  } cases[] = {{Index, "Unexpected Irs::Map"}, {MatteF, "Unexpected Irs::Map"}, {Matte, "IrsBuf can't mutate"}};
  for (const Case& c : cases) {
    IgcSmartPointer<FixedBuf> buf = new FixedBuf(c.type);
    IrsRas view(buf.get());
    IgcScanConverter sc(path);
    const IrsRaised r = IrsCatchRaise([&] { IrsPolygonFill(view, sc); });
    EXPECT_TRUE(r.unsupported) << c.text;
    EXPECT_EQ(r.description, IrsUnsupportedText(c.text));
    EXPECT_EQ(buf->fills, 0);
    EXPECT_EQ(sc.currentRow(), 0);  // the converter did not move
  }
}
