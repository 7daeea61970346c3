/*
 * Supplies fixed 3x3 integer kernels, grouped into families, plus four single ones. Each function
 * keeps its table as a function-local static constant and returns a reference into it, so the
 * caller owns nothing and the reference stays valid until static objects are destroyed at exit. In
 * the families the selector goes through one shared lookup that turns unknown numbers into a
 * default kernel. A print operator writes a kernel as text.
 */
#include "ImfOp/ImfKernel3x3.h"

#include <ostream>

namespace {

// A family: its numbered rows (selector 1 .. n) and its default row.
template <int N>
struct Family {
  ImfKernel3x3 rows[N];
  ImfKernel3x3 fallback;
  // Selectors count from 1: with N = 5, selector 5 gives rows[4], while 0, negatives and 6 give
  // the fallback, so the index stays in bounds.
  const ImfKernel3x3& pick(int selector) const { return selector >= 1 && selector <= N ? rows[selector - 1] : fallback; }
};

// Coefficients run row by row from the top left; the offset is fixed at 0.
constexpr ImfKernel3x3 K(int c0, int c1, int c2, int c3, int c4, int c5, int c6, int c7, int c8, int divisor) {
  return ImfKernel3x3{{c0, c1, c2, c3, c4, c5, c6, c7, c8}, divisor, 0};
}

}  // namespace

// The coefficients of each kernel here sum to 0, so the weighted sum over a flat area is 0 and
// only changes remain.
const ImfKernel3x3& ImfKernel3x3::laplacianEdge(int selector) {
  static const Family<5> f{{K(-1, -1, -1, -1, 8, -1, -1, -1, -1, 1), K(1, -2, 1, -2, 4, -2, 1, -2, 1, 1),
                            K(-1, 0, -1, 0, 4, 0, -1, 0, -1, 1), K(0, -1, 0, 0, 2, 0, 0, -1, 0, 1),
                            K(0, 0, 0, -1, 2, -1, 0, 0, 0, 1)},
                           K(0, -1, 0, -1, 4, -1, 0, -1, 0, 1)};
  return f.pick(selector);
}

// Each kernel subtracts one neighbour from the centre: the left one, the upper left one, or by
// default the one above.
const ImfKernel3x3& ImfKernel3x3::shiftAndDifference(int selector) {
  static const Family<2> f{{K(0, 0, 0, -1, 1, 0, 0, 0, 0, 1), K(-1, 0, 0, 0, 1, 0, 0, 0, 0, 1)},
                           K(0, -1, 0, 0, 1, 0, 0, 0, 0, 1)};
  return f.pick(selector);
}

// Each kernel sums to 1 (four or five weights of 1 less three or four of -1), which keeps flat
// areas at their value. From the default on, each row turns the pattern one step counterclockwise.
const ImfKernel3x3& ImfKernel3x3::embossingEffects(int selector) {
  static const Family<7> f{{K(-1, -1, 0, -1, 1, 1, 0, 1, 1, 1), K(-1, 0, 1, -1, 1, 1, -1, 0, 1, 1),
                            K(0, 1, 1, -1, 1, 1, -1, -1, 0, 1), K(1, 1, 1, 0, 1, 0, -1, -1, -1, 1),
                            K(1, 1, 0, 1, 1, -1, 0, -1, -1, 1), K(1, 0, -1, 1, 1, -1, 1, 0, -1, 1),
                            K(0, -1, -1, 1, 1, -1, 1, 1, 0, 1)},
                           K(-1, -1, -1, 0, 1, 0, 1, 1, 1, 1)};
  return f.pick(selector);
}

// Five weights of 1 balance three of -1 and the centre's -2, so the sum is 0; keep that balance
// when editing a row.
const ImfKernel3x3& ImfKernel3x3::gradientDirectional(int selector) {
  static const Family<7> f{{K(-1, -1, 1, -1, -2, 1, 1, 1, 1, 1), K(-1, 1, 1, -1, -2, 1, -1, 1, 1, 1),
                            K(1, 1, 1, -1, -2, 1, -1, -1, 1, 1), K(1, 1, 1, 1, -2, 1, -1, -1, -1, 1),
                            K(1, 1, 1, 1, -2, -1, 1, -1, -1, 1), K(1, 1, -1, 1, -2, -1, 1, 1, -1, 1),
                            K(1, -1, -1, 1, -2, -1, 1, 1, 1, 1)},
                           K(-1, -1, -1, 1, -2, 1, 1, 1, 1, 1)};
  return f.pick(selector);
}

// Coefficients sum to the divisor, so flat areas keep their level: in row 3, 20 - 4 = 16, divided
// by 16.
const ImfKernel3x3& ImfKernel3x3::highPass(int selector) {
  static const Family<3> f{{K(0, -1, 0, -1, 5, -1, 0, -1, 0, 1), K(1, -2, 1, -2, 5, -2, 1, -2, 1, 1),
                            K(0, -1, 0, -1, 20, -1, 0, -1, 0, 16)},
                           K(-1, -1, -1, -1, 9, -1, -1, -1, -1, 1)};
  return f.pick(selector);
}

// The divisor must equal the coefficient sum, or the image gets lighter or darker: row 2 has 8 + 4
// = 12.
const ImfKernel3x3& ImfKernel3x3::lowPass(int selector) {
  static const Family<4> f{{K(1, 1, 1, 1, 2, 1, 1, 1, 1, 10), K(1, 1, 1, 1, 4, 1, 1, 1, 1, 12),
                            K(1, 1, 1, 1, 12, 1, 1, 1, 1, 20), K(1, 2, 1, 2, 4, 2, 1, 2, 1, 16)},
                           K(1, 1, 1, 1, 1, 1, 1, 1, 1, 9)};
  return f.pick(selector);
}

const ImfKernel3x3& ImfKernel3x3::blur() {
  static const ImfKernel3x3 k = K(0, 1, 0, 1, 4, 1, 0, 1, 0, 8);
  return k;
}

const ImfKernel3x3& ImfKernel3x3::blurMore() {
  static const ImfKernel3x3 k = K(1, 2, 1, 2, 2, 2, 1, 2, 1, 14);
  return k;
}

const ImfKernel3x3& ImfKernel3x3::sharpen() {
  static const ImfKernel3x3 k = K(0, -1, 0, -1, 8, -1, 0, -1, 0, 4);
  return k;
}

const ImfKernel3x3& ImfKernel3x3::sharpenMore() {
  static const ImfKernel3x3 k = K(-1, -1, -1, -1, 12, -1, -1, -1, -1, 4);
  return k;
}

// Prints three bracketed rows of coefficients, then divisor and offset on lines of their own, with
// a newline at the end.
std::ostream& operator<<(std::ostream& os, const ImfKernel3x3& k) {
  const int32_t* c = k.coefficient;
  os << "[" << c[0] << " " << c[1] << " " << c[2] << "\n"
     << c[3] << " " << c[4] << " " << c[5] << "\n"
     << c[6] << " " << c[7] << " " << c[8] << "]\n"
     << k.divisor << "\n"
     << k.offset << "\n";
  return os;
}
