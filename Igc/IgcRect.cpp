/*
 * Fits sizes into boxes, rounds floating rectangles to integer ones, and gives points and
 * rectangles their text form. The readers parse into locals through expect() and readXY(), so
 * malformed text marks the stream failed and leaves the target as it was. The dump functions print
 * the same text after a prefix.
 */
#include "Igc/IgcRect.h"

#include <cmath>
#include <istream>
#include <ostream>

#include "Igc/IgcException.h"

double IgcXY::scaleToFit(int w, int h) noexcept {
  // The box shrunk by a hair so that the side that does not limit is never
  // rounded up past the box.
  const double sx = (w - 0.0001) / x;
  const double sy = (h - 0.0001) / y;
  // The smaller factor limits: 200 by 100 into 100 by 100 gives sx near 0.5 and sy near 1, so y
  // becomes 50 and x exactly 100.
  if (sx < sy) {
    y = IgcClampToInt(std::ceil(y * sx));
    x = w;
    return sx;
  }
  x = IgcClampToInt(std::ceil(x * sy));
  y = h;
  return sy;
}

void IgcRaisePixelRectOverflow() { throw new IgcEx_Overflow(IgcNewWhere("IgcRect", __LINE__)); }

namespace {

int divideTowardZero(int a, int b) {
  if (b == 0) IgcThrowLogicError(IgcNewWhere("IgcRect", __LINE__), "IgcPos divided by a zero size");
  // INT_MIN / -1 does not fit an int and would be undefined, so this negation goes through
  // IgcSatSub.
  if (b == -1) return IgcSatSub(0, a);
  return a / b;
}

// Reads one expected delimiter; anything else is put back and makes the stream bad.
bool expect(std::istream& is, char want) {
  char c;
  if (!(is >> c)) return false;
  if (c != want) {
    is.putback(c);
    is.setstate(std::ios::badbit);
    return false;
  }
  return true;
}

bool readXY(std::istream& is, IgcXY& p) {
  int x, y;
  if (!expect(is, '(') || !(is >> x) || !expect(is, ',') || !(is >> y) || !expect(is, ')')) return false;
  p = IgcXY(x, y);
  return true;
}

}  // namespace

IgcPos& IgcPos::operator/=(const IgcXY& size) {
  x = divideTowardZero(x, size.x);
  y = divideTowardZero(y, size.y);
  return *this;
}

IgcRect IgcFRect::roundIn() const noexcept {
  const double cx0 = std::ceil(x0), cy0 = std::ceil(y0);
  double fx1 = std::floor(x1), fy1 = std::floor(y1);
  // With no whole number between the edges, as for x from 0.2 to 0.8 (1 > 0), both axes collapse
  // onto the rounded-up first corner instead of giving an inverted rectangle.
  if (cx0 > fx1 || cy0 > fy1) {
    fx1 = cx0;
    fy1 = cy0;
  }
  return IgcRect(IgcXY(IgcClampToInt(cx0), IgcClampToInt(cy0)), IgcXY(IgcClampToInt(fx1), IgcClampToInt(fy1)));
}

// Floor on the first corner and ceil on the second keep the source covered: 0.2 to 0.8 becomes 0
// to 1.
IgcRect IgcFRect::roundOut() const noexcept {
  return IgcRect(IgcXY(IgcClampToInt(std::floor(x0)), IgcClampToInt(std::floor(y0))),
                 IgcXY(IgcClampToInt(std::ceil(x1)), IgcClampToInt(std::ceil(y1))));
}

std::ostream& operator<<(std::ostream& os, const IgcXY& p) { return os << '(' << p.x << ',' << p.y << ')'; }
std::ostream& operator<<(std::ostream& os, const IgcPos& p) { return os << '[' << p.x << ',' << p.y << ']'; }
std::ostream& operator<<(std::ostream& os, const IgcFXY& p) { return os << '(' << p.x << ',' << p.y << ')'; }
std::ostream& operator<<(std::ostream& os, const IgcRect& r) { return os << '[' << r.minXY() << r.maxXY() << ']'; }
std::ostream& operator<<(std::ostream& os, const IgcFRect& r) { return os << '[' << r.p0() << r.p1() << ']'; }

std::istream& operator>>(std::istream& is, IgcXY& p) {
  IgcXY v;
  if (readXY(is, v)) p = v;
  return is;
}

std::istream& operator>>(std::istream& is, IgcRect& r) {
  IgcXY a, b;
  // Accepts text such as [(1,2)(3,4)], by default with whitespace between the parts.
  if (expect(is, '[') && readXY(is, a) && readXY(is, b) && expect(is, ']')) r = IgcRect(a, b);
  return is;
}

void IgcXYDump(std::ostream& os, const IgcDumpContext& context, const IgcXY& p) {
  IgcDumpPrefix(os, context);
  os << p << '\n';
  os.flush();
}

void IgcFXYDump(std::ostream& os, const IgcDumpContext& context, const IgcFXY& p) {
  IgcDumpPrefix(os, context);
  os << p << '\n';
  os.flush();
}

void IgcRectDump(std::ostream& os, const IgcDumpContext& context, const IgcRect& r) {
  IgcDumpPrefix(os, context);
  os << r << '\n';
  os.flush();
}
