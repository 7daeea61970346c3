// The affine weight tables: pinned entries, every entry of every filter
// against a reference computed here from the filter formulas, the
// weight-value table, and the once-only build.

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "Irs/IrsOpAffineLUTs.h"
#include "Support/IrsRaise.h"

using namespace Irs;

namespace {

// Recomputes the affine filter weights and compares them with the tables that IrsOpAffineLUTs
// hands out. Each table has 128 x 128 entries, one per pair of x and y phases, with the taps
// stored row by row. The float weights of an entry sum to about 1; a byte code c stands for (c -
// 127) / 128, and the excesses over 127 sum to exactly 128. rhd rounds to the nearest integer with
// halves going down. Tables are shared and counted per process, so the order of the tests matters.
double rhd(double x) { return std::ceil(x - 0.5); }

// The one-dimensional weights of a filter at phase i (tap 0 first).
std::vector<double> oneD(FilterId f, int i) {
  const double t = i / 128.0;
  if (f == Biquadric) {
    double w0 = 0.5 - 2 * t + 2.5 * t * t - t * t * t, w2 = t * t * t - 0.5 * t * t;
    // A negative outer weight is moved to the opposite outer tap, which keeps the sum of the two
    // and so leaves the middle weight unchanged. At t = 0.75, w0 is -0.015625 and w2 falls from
    // 0.140625 to 0.125.
    if (w0 < 0) w2 += w0, w0 = 0;
    if (w2 < 0) w0 += w2, w2 = 0;
    return {w0, 1 - w0 - w2, w2};
  }
  const int k = f == Lanczos2 ? 4 : 6;
  const double a = k / 2, pi = 3.141592653589793, fr = f == Lanczos2 ? 0.5 : 0.3333333333333333;
  std::vector<double> w(k);
  for (int r = 0; r < k; ++r) {
    // Tap r sits at r - a + (127 - i) / 128 from the sample point.
    const double x = (127 - i + 128 * r) * 0.0078125 - a;
    // At x = 0 the formula would be 0 / 0, so the limit 1 is used. Phase 127 puts tap a there and
    // the others on whole numbers, where the weight vanishes; this gives the single peaks in
    // PinnedEntries.
    w[r] = std::fabs(x) < 1e-10 ? 1
           : std::fabs(x) >= a  ? 0
                                : std::sin(pi * x) * std::sin(pi * x * fr) / (pi * pi * x * x * fr);
  }
  return w;
}

struct Filter {
  FilterId id;
  int k;
};
const Filter kFilters[] = {{Biquadric, 3}, {Lanczos2, 4}, {Lanczos3, 6}};

}  // namespace

TEST(IrsOpAffineLUTs, FiltersWithoutTablesBuildNothing) {
  for (FilterId f : {FourierBox, Bilinear}) {
    IrsOpAffineLUTs l(f);
    EXPECT_EQ(l.codes, nullptr);
    EXPECT_EQ(l.weights, nullptr);
    EXPECT_EQ(l.taps, f == FourierBox ? 1 : 4);
  }
  // Holds only while no earlier test in the process has built a table, so this test must stay
  // ahead of those that do.
  for (const Filter& f : kFilters) EXPECT_EQ(IrsOpAffineLUTs::buildCount(f.id), 0);
}

TEST(IrsOpAffineLUTs, UnknownFiltersRaise) {
  for (int f : {0, -1, 6, 100}) {
    IrsRaised r = IrsCatchRaise([&] { IrsOpAffineLUTs l(static_cast<FilterId>(f)); });
    EXPECT_TRUE(r.unsupported) << f;
    EXPECT_EQ(r.description, IrsUnsupportedText("Unexpected Irs::FilterId"));
  }
}

TEST(IrsOpAffineLUTs, PinnedEntries) {
  struct Case {
    FilterId f;
    int fx, fy;
    std::vector<int> codes;  // the whole entry; empty: 255 at `peak`, 127 elsewhere
    int peak;
  } cases[] = {
      {Biquadric, 0, 0, {159, 159, 127, 159, 159, 127, 127, 127, 127}, 0},
      {Biquadric, 64, 64, {}, 4},
      {Biquadric, 64, 0, {127, 191, 127, 127, 191, 127, 127, 127, 127}, 0},
      {Lanczos2, 127, 127, {}, 2 * 4 + 2},
      {Lanczos3, 127, 127, {}, 3 * 6 + 3},
  };
  for (const Case& c : cases) {
    IrsOpAffineLUTs l(c.f);
    const int n = l.taps;
    // The y phase varies slowest. For Biquadric at phase (0, 0) each axis has weights 0.5, 0.5, 0,
    // so four taps get 0.25, which is 32 / 128 and code 159.
    const uint8_t* e = l.codes + (c.fy * 128 + c.fx) * n;
    for (int j = 0; j < n; ++j) {
      const int want = !c.codes.empty() ? c.codes[j] : j == c.peak ? 255 : 127;
      EXPECT_EQ(e[j], want) << c.f << " (" << c.fx << "," << c.fy << ") tap " << j;
    }
  }
}

TEST(IrsOpAffineLUTs, EveryEntryAgainstTheFilterFormulas) {
  for (const Filter& f : kFilters) {
    IrsOpAffineLUTs l(f.id);
    const int n = f.k * f.k;
    ASSERT_EQ(l.taps, n);
    int worst = 0;
    for (int fy = 0; fy < 128; ++fy)
      for (int fx = 0; fx < 128; ++fx) {
        const std::vector<double> wy = oneD(f.id, fy), wx = oneD(f.id, fx);
        double ref[36], sum = 0;
        for (int r = 0; r < f.k; ++r)
          for (int c = 0; c < f.k; ++c) sum += ref[r * f.k + c] = wy[r] * wx[c];
        const float* w = l.weights + (fy * 128 + fx) * n;
        const uint8_t* q = l.codes + (fy * 128 + fx) * n;
        double fsum = 0;
        int excess = 0;
        std::vector<int> requant(n);
        double err = 0;
        for (int j = 0; j < n; ++j) {
          // Lanczos weights are normalised; Biquadric's already sum to 1.
          EXPECT_NEAR(w[j], ref[j] / sum, 1e-6) << f.id << " " << fx << "," << fy << " " << j;
          fsum += w[j];
          excess += q[j] - 127;
          if (f.id == Biquadric) {
            // Rounds the table's own float weights, not the reference, because a tiny difference
            // could tip a value across a half.
            requant[j] = static_cast<int>(rhd(128.0 * w[j]));
          } else {
            // Each rounding error is carried into the next tap, so the codes keep the total. A
            // weight of 0.004 scales to 0.512 and rounds to 1, passing on about -0.0038.
            const double v = err + w[j];
            requant[j] = static_cast<int>(rhd(128 * v));
            err = v - requant[j] / 128.0;
          }
        }
        if (f.id == Biquadric) {
          int others = 0;
          for (int j = 0; j < n; ++j)
            if (j != 4) others += requant[j];
          // Biquadric taps are rounded independently, so the center tap takes whatever is left to
          // reach 128.
          requant[4] = 128 - others;
        }
        for (int j = 0; j < n; ++j) {
          // Counts the codes that differ, not the size of the largest difference.
          if (q[j] - 127 != requant[j]) ++worst;
        }
        ASSERT_EQ(excess, 128) << f.id << " " << fx << "," << fy;
        ASSERT_NEAR(fsum, 1.0, 1e-5) << f.id << " " << fx << "," << fy;
      }
    EXPECT_EQ(worst, 0) << f.id;
  }
}

TEST(IrsOpAffineLUTs, WeightValueTableHoldsTheRoundedProducts) {
  IrsWeightValueTable t;
  for (int s = 0; s < 256; ++s)
    for (int b = 0; b < 256; ++b) {
      // 32640 is 255 * 128, so the scales cancel and the exact product is s * (b - 127). Rounding
      // removes the small error of the double arithmetic.
      const double v = rhd(((b - 127) * 0.0078125) * (s * 0.00392156862745098) * 32640.0);
      ASSERT_EQ(t(s, b), static_cast<int>(v)) << s << "," << b;
      ASSERT_EQ(t.table()[s * 256 + b], s * (b - 127));
    }
  EXPECT_EQ(t(255, 255), 32640);
  EXPECT_EQ(t(255, 0), -32385);
  // Two separate objects must return the same pointer: the table is shared, not built per object.
  EXPECT_EQ(IrsWeightValueTable().table(), t.table());
}

TEST(IrsOpAffineLUTs, ConcurrentFirstUseBuildsOnce) {
  std::vector<const uint8_t*> codes(8);
  std::vector<const float*> weights(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      IrsOpAffineLUTs l(Lanczos3);
      // Each thread writes only its own, already allocated element, so no lock is needed; the
      // results are read after the joins.
      codes[i] = l.codes;
      weights[i] = l.weights;
      // The entry is complete when the constructor returns.
      int excess = 0;
      // This entry lies in the last of the 128 rows of y phases, so a table handed out half filled
      // would likely miss the sum.
      for (int j = 0; j < 36; ++j) excess += l.codes[(127 * 128 + 5) * 36 + j] - 127;
      EXPECT_EQ(excess, 128);
    });
  for (auto& t : threads) t.join();
  // The count is 1 whether one of these threads built the table or an earlier test already had.
  EXPECT_EQ(IrsOpAffineLUTs::buildCount(Lanczos3), 1);
  for (int i = 1; i < 8; ++i) {
    EXPECT_EQ(codes[i], codes[0]);
    EXPECT_EQ(weights[i], weights[0]);
  }
}
