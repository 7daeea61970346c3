// Desaturate: the worked values, every type against the integer greys
// written here (alpha copied, pad not written), gray images copied with the
// note logged once, other rasters copied, the colour map made grey,
// idempotence.

#include "ImfOp/ImfOp_Desaturate.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "Igc/IgcLogEvent.h"
#include "Igc/IgcLogRing.h"
#include "ImfOp/Support/ImfOpPointCheck.h"

using namespace ImfOpTest;

namespace {

// Runs the operator on small in-memory rasters and compares the samples it leaves with integer
// arithmetic done in the tests. Most checks go through desaturated, which builds the bordered
// source, clears the destination and calls runNeighbourhood; of wraps it for a single row of
// literal pixels. The colour map check instead hands the operator, as a node, to
// colorMapAfterFreeze. The log test shares the log ring, the log level and the gray note with the
// whole process, so it resets them before it starts its threads.
const IgcRectArea kAll{IgcRect(0, 0, 100, 100)};

// The operator over a source grown by its border (the extra ring random).
std::vector<int> desaturated(const IrsRasConst& in, IrsRas* outRas = nullptr) {
  // The ring is filled with random samples first and the middle overwritten by the copy, so a
  // result that depended on neighbouring pixels would differ from the expected greys.
  const IgcRect r = in.rect();
  const IrsRasSpec grown(in.pixelType(), IgcRect(r.x0 - 1, r.y0 - 1, r.x1 + 1, r.y1 + 1));
  IrsRas src = in.hasAlpha() ? IrsCreateRasAlpha(grown) : IrsCreateRasRaster(grown);
  put(src, randomSamples(size_t(r.x1 - r.x0 + 2) * (r.y1 - r.y0 + 2) * in.pixelType().numComponents(), 255, 99));
  src.copy(in);
  IrsRas dst = in.hasAlpha() ? IrsCreateRasAlpha(IrsRasSpec(in.pixelType(), r)) : IrsCreateRasRaster(IrsRasSpec(in.pixelType(), r));
  // Samples the operator leaves alone, such as a pad, must read 0 here; the expected values below
  // count on it.
  dst.clear();
  ImfOp_Desaturate(kAll).runNeighbourhood(dst, src);
  if (outRas) *outRas = dst;
  return samples(dst);
}

// The width is the sample count over the components, so px must hold whole pixels: 12 RGB samples
// make a row of 4.
std::vector<int> of(PixelTypeId type, const std::vector<int>& px) {
  IrsRas r = IrsCreateRasRaster(
      IrsRasSpec(type, IgcRect(0, 0, static_cast<int>(px.size()) / IrsPixelType(type).numComponents(), 1)));
  put(r, px);
  return desaturated(r);
}

TEST(ImfOp_Desaturate, WorkedValues) {
  // Each product is truncated: red gives 30 * 255 / 100 = 76.5, so 76, green 150.45, so 150, and
  // blue 28.05, so 28. The weights add up to 100, which keeps white at 255.
  EXPECT_EQ(of(Irs::RGB, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}),
            (std::vector<int>{76, 76, 76, 150, 150, 150, 28, 28, 28, 255, 255, 255}));
  EXPECT_EQ(of(Irs::RGB16, {65535, 65535, 65535, 65535, 0, 0}), (std::vector<int>{65535, 65535, 65535, 19660, 19660, 19660}));
  // The three inks become their mean, 70 / 3 = 23, and the fourth sample stays 7.
  EXPECT_EQ(of(Irs::CMYK, {10, 20, 40, 7}), (std::vector<int>{23, 23, 23, 7}));
  EXPECT_EQ(of(Irs::BGR, {0, 0, 255}), (std::vector<int>{76, 76, 76}));  // red by kind
}

TEST(ImfOp_Desaturate, EveryTypeGetsTheIntegerGreyAndItsAlphaCopied) {
  const IgcRect rect(2, 3, 37, 29);
  uint32_t seed = 1;
  for (PixelTypeId id : pointTypes())
    for (bool alpha : {false, true}) {
      const IrsPixelType t(id);
      IrsRas in = alpha ? IrsCreateRasAlpha(IrsRasSpec(id, rect)) : IrsCreateRasRaster(IrsRasSpec(id, rect));
      const int max = t.dataType() == IgcDtBit16Id ? 65535 : 255, n = t.numComponents();
      const size_t count = size_t(rect.x1 - rect.x0) * (rect.y1 - rect.y0);
      // The seed moves on with each draw, so no two types share samples and the alpha differs from
      // the colours.
      std::vector<int> s = randomSamples(count * n, max, ++seed);
      put(in, s);
      std::vector<int> a;
      if (alpha) {
        IrsRas av = in.alpha();
        a = randomSamples(count, max, ++seed);
        put(av, a);
      }
      // The raster already holds the samples, so s can be turned into the expected result in
      // place. Colour groups with no branch here keep their samples, which means a plain copy is
      // expected.
      for (size_t p = 0; p < count; ++p) {
        int* px = &s[p * n];
        if (t.colorGroup() == Irs::CG_RGB) {
          // Positions are looked up by meaning, so one formula serves every component order.
          const int r = IrsComponentIndex(id, Irs::SemRGB_R), g = IrsComponentIndex(id, Irs::SemRGB_G),
                    b = IrsComponentIndex(id, Irs::SemRGB_B);
          const int grey = (59 * px[g] + 30 * px[r] + 11 * px[b]) / 100;
          for (int k = 0; k < n; ++k) px[k] = k == r || k == g || k == b ? grey : 0;  // the pad is not written
        } else if (t.colorGroup() == Irs::CG_CMYK) {
          const int v = (px[0] + px[1] + px[2]) / 3;
          px[0] = px[1] = px[2] = v;
        }
      }
      IrsRas out;
      EXPECT_EQ(desaturated(in, &out), s) << t.name() << (alpha ? " with alpha" : "");
      if (alpha) {
        IrsRas av = out.alpha();
        EXPECT_EQ(samples(av), a) << t.name();
      }
    }
}

TEST(ImfOp_Desaturate, GrayImagesAreCopiedAndNotedOnceInTheLog) {
  IgcLogRing::clear();
  IgcLogSetLevel(2);
  // A gray image met by an earlier test in the same process may have used up the single note, so
  // it is armed again.
  ImfOp_Desaturate::resetGrayNote();
  std::vector<std::thread> threads;
  // Eight threads with two gray types each make 16 calls that compete for one note.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([i] {
      for (PixelTypeId id : {Irs::BW, Irs::BW16}) {
        IrsRas in = randomRas(id, IgcRect(0, 0, 20, 20), i);
        EXPECT_EQ(desaturated(in), samples(in));
      }
    });
  // All threads must have finished before the ring is dumped, or a late note could be missed.
  for (auto& t : threads) t.join();
  std::ostringstream os;
  IgcLogRing::dump(os);
  const std::string log = os.str();
  size_t found = 0;
  for (size_t at = log.find("Desaturate on gray scale is a no-op"); at != std::string::npos;
       at = log.find("Desaturate on gray scale is a no-op", at + 1))
    ++found;
  EXPECT_EQ(found, 1u) << log;
  // The ring and the level outlive this test, so both are put back for the tests that follow.
  IgcLogRing::clear();
  IgcLogSetLevel(0);
}

TEST(ImfOp_Desaturate, OtherRastersAreCopied) {
  for (PixelTypeId id : {Irs::Matte, Irs::MatteInv, Irs::COnly, Irs::KOnlyU, Irs::Matte16}) {
    IrsRas in = randomRas(id, IgcRect(0, 0, 9, 7), 3);
    EXPECT_EQ(desaturated(in), samples(in)) << IrsPixelType(id).name();
  }
}

TEST(ImfOp_Desaturate, TheColourMapBecomesGreysAndTwiceIsOnce) {
  auto root = indexedRoot(70);
  IgcSmartPointer<ImfNode> op(new ImfOp_Desaturate(kAll));
  std::vector<int> e = rootMapRgb(70);
  // The right-hand side is worked out before any of the three entries is overwritten, so the grey
  // comes from the original colour.
  for (size_t i = 0; i < e.size(); i += 3) e[i] = e[i + 1] = e[i + 2] = (59 * e[i + 1] + 30 * e[i] + 11 * e[i + 2]) / 100;
  EXPECT_EQ(colorMapAfterFreeze(*op, *root), e);
  IrsRas in = randomRas(Irs::RGB, IgcRect(0, 0, 30, 30), 8);
  IrsRas once;
  const std::vector<int> a = desaturated(in, &once);
  // A grey v maps to (59v + 30v + 11v) / 100 = v with no remainder, so a second pass changes
  // nothing.
  EXPECT_EQ(desaturated(once), a);
}

}  // namespace
