// Conversion definitions: the chains built for pairs of pixel types, their
// table, and a sweep over every ordered pair of non-indexed types that
// builds a definition and converts a raster, or raises a documented text.

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Irs/IrsBuf_Standard.h"
#include "Irs/IrsConvSteps.h"
#include "Support/IrsConvTestUtil.h"
#include "Support/IrsRaise.h"

using namespace Irs;
using namespace IrsConvTest;

// First in the file: nothing else in this process has built the pair.
TEST(IrsConvDefTest, ConcurrentFirstRequestsBuildOnce) {
  // peek looks the pair up without building it, so null here means the threads below face an empty
  // slot. An earlier test that asked for this pair would turn the race into plain reads of a
  // finished definition.
  ASSERT_EQ(IrsConvDef::peek(CMYK16U, BGR16U), nullptr);
  std::atomic<int> go{0};
  std::vector<const IrsConvDef*> got(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // Each thread spins until go is set, so the eight calls of get start close together instead
      // of one after another as the threads are created.
      while (!go.load()) {
      }
      // The vector has its full size before the first thread starts and each thread writes its own
      // element, so no lock is needed; join orders these writes before the comparison.
      got[static_cast<size_t>(i)] = &IrsConvDef::get(CMYK16U, BGR16U);
    });
  go = 1;
  for (auto& t : threads) t.join();
  for (const IrsConvDef* d : got) EXPECT_EQ(d, got[0]);
  EXPECT_EQ(IrsConvDef::peek(CMYK16U, BGR16U), got[0]);
}

TEST(IrsConvDefTest, WorkingMapsAndAlphaAwareness) {
  // The wider map wins from either side. DS228 gives way to Normal8 but wins over Normal4, and
  // MapComplex stays the working map only when both sides have it: against Normal1 the work is
  // done in MapDouble.
  EXPECT_EQ(IrsConvDef::workingMap(Normal8, Normal16), Normal16);
  EXPECT_EQ(IrsConvDef::workingMap(DS228, Normal8), Normal8);
  EXPECT_EQ(IrsConvDef::workingMap(Normal4, DS228), DS228);
  EXPECT_EQ(IrsConvDef::workingMap(MapComplex, Normal1), MapDouble);
  EXPECT_EQ(IrsConvDef::workingMap(MapComplex, MapComplex), MapComplex);
  EXPECT_EQ(IrsConvDef::workingMap(MapFloat, MapDouble), MapDouble);
  // The answer depends on all three arguments. CMYK from BW in Normal8 is aware, while the same
  // destination and map with BWU as source is not, and RGB from WB loses it when the working map
  // is DS228.
  EXPECT_FALSE(IrsConvDef::alphaAware(RGB, CMYK, Normal8));
  EXPECT_FALSE(IrsConvDef::alphaAware(BW, CMYK, Normal8));
  EXPECT_FALSE(IrsConvDef::alphaAware(CMYK, RGB, Normal8));
  EXPECT_FALSE(IrsConvDef::alphaAware(RGB, WB, DS228));
  EXPECT_TRUE(IrsConvDef::alphaAware(RGB, WB, Normal8));
  EXPECT_TRUE(IrsConvDef::alphaAware(CMYK, BW, Normal8));
  EXPECT_FALSE(IrsConvDef::alphaAware(CMYK, BWU, Normal8));
  EXPECT_FALSE(IrsConvDef::alphaAware(Matte, MatteInv, Normal8));
}

TEST(IrsConvDefTest, ChainsOfKnownPairs) {
  const IrsConvStepFn copy8 = IrsSelectCopyStep(Normal8);
  struct Step {
    IrsConvStepFn fn;
    // 1 when the step writes the destination row, 0 when it writes the temporary one.
    int into;
    int components;  // -1: not checked
  };
  // d is the destination, s the source, and temp the samples per pixel of the temporary row. CMYK
  // from RGB16 shows the pattern: the ink step works in Normal16 and fills a row of 4 samples,
  // then the map converter narrows those 4 into the Normal8 destination. RGB16 from RGB needs no
  // temporary row, since its single step already writes the destination.
  struct Case {
    int d, s;
    std::vector<Step> steps;
    int temp;
    bool matte;
    Map working;
  } cases[] = {
      {BGR, RGB, {{IrsSwapRB, 1, -1}}, 0, false, Normal8},
      {CMYK, RGB16, {{IrsRgbToCmyk, 0, -1}, {IrsFindMapConverter(Normal8, Normal16), 1, 4}}, 4, false, Normal16},
      {RGB, RGBU, {{copy8, 1, 3}}, 0, false, Normal8},
      {xRGB, RGB, {{copy8, 1, 3}}, 0, false, Normal8},
      {Matte1Inv, Matte, {{IrsInvertSamples, 0, 1}, {IrsFindMapConverter(Normal1, Normal8), 1, 1}}, 1, false, Normal8},
      {WB, BW, {{IrsInvertMonoPremul, 1, 1}}, 0, true, Normal8},
      {WBU, BWU, {{IrsInvertSamples, 1, 1}}, 0, false, Normal8},
      {RGBU, BGR, {{IrsSwapRB, 1, -1}}, 0, false, Normal8},
      {BGR, CMYK, {{IrsCmykToRgb, 1, -1}, {IrsSwapRB, 1, -1}}, 0, false, Normal8},
      {BGR, RGB16, {{IrsSwapRB, 0, -1}, {IrsFindMapConverter(Normal8, Normal16), 1, 3}}, 3, false, Normal16},
      {COnly, RGB, {{IrsRgbToCmyk, 0, -1}, {IrsExtractC, 1, -1}}, 4, false, Normal8},
      {RGB, COnly, {{IrsExpandC, 0, -1}, {IrsCmykToRgb, 1, -1}}, 4, false, Normal8},
      {RGB, RGB3A, {{IrsMatte3To1Premul, 1, -1}}, 0, true, Normal8},
      {RGBU, RGB3AU, {{IrsMatte3To1, 1, -1}}, 0, true, Normal8},
      {BGR, BW, {{IrsBwToRgb, 1, -1}, {IrsSwapRB, 1, -1}}, 0, false, Normal8},
      {RGB16, RGB, {{IrsFindMapConverter(Normal16, Normal8), 1, 3}}, 0, false, Normal16},
      {Matte3AInv, Matte, {{IrsMatteSpreadInv, 1, -1}}, 0, false, Normal8},
      {GenericSix16, GenericSix, {{IrsFindMapConverter(Normal16, Normal8), 1, 6}}, 0, false, Normal16},
  };
  for (const Case& c : cases) {
    IrsConvDef def;
    IrsConvDef::build(def, c.d, c.s);
    const std::string what = std::string(IrsPixelTypeName(c.d)) + " <- " + IrsPixelTypeName(c.s);
    ASSERT_EQ(def.stepCount, static_cast<int>(c.steps.size())) << what;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(def.steps[i].fn, c.steps[i].fn) << what << " step " << i;
      EXPECT_EQ(def.steps[i].intoDestination, c.steps[i].into) << what << " step " << i;
      if (c.steps[i].components >= 0) {
        EXPECT_EQ(def.steps[i].components, c.steps[i].components) << what;
      }
    }
    EXPECT_EQ(def.tempComponents, c.temp) << what;
    EXPECT_EQ(def.needsMatte, c.matte) << what;
    EXPECT_EQ(def.working, c.working) << what;
  }
}

TEST(IrsConvDefTest, FailedBuildsLeaveTheSlotEmptyAndFailAgain) {
  for (auto [d, s] : {std::pair{RGBF, RGB}, {CMYKC, CMYK}, {RGB, RGBF}}) {
    // The second attempt has to raise the same text as the first, which shows that a failure
    // leaves nothing behind that a later get could take for a finished definition.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const IrsRaised r = IrsCatchRaise([&] { IrsConvDef::get(d, s); });
      EXPECT_EQ(r.description, IrsLogicErrorText("No Map Function Found")) << IrsPixelTypeName(d);
      EXPECT_EQ(IrsConvDef::peek(d, s), nullptr);
    }
  }
  // Generic samples of different counts have no transform.
  EXPECT_EQ(IrsCatchRaise([] { IrsConvDef::get(GenericSix, GenericThree); }).description,
            IrsLogicErrorText("No Colorspace Transform"));
}

namespace {

// Float and complex types get their definitions checked but no raster, as sampleFor has no values
// for them.
bool isBuiltType(IrsPixelType t) {
  const IgcDataTypeId dt = dataTypeOf(t);
  return dt != IgcDtFloatId && dt != IgcDtComplexId;
}

// A valid sample of the type's map.
double sampleFor(IrsPixelType t, std::mt19937& rng) {
  const Map m = t.componentMap(0);
  if (m == MapDouble) return std::uniform_int_distribution<int>(0, 8)(rng) / 8.0;
  // Codes outside 28 to 228 lie beyond zero and full and are clamped by conversions into integer
  // maps, so they are not drawn.
  if (m == DS228) return std::uniform_int_distribution<int>(28, 228)(rng);
  // IrsMapDataType yields the power of two of the sample width: 3 for Normal8 gives 8 bits and
  // samples from 0 to 255.
  const int bits = 1 << IrsMapDataType(m);
  return std::uniform_int_distribution<int>(0, (1 << bits) - 1)(rng);
}

}  // namespace

TEST(IrsConvDefTest, SweepOverAllOrderedPairs) {
  const std::set<std::string> allowed = {IrsLogicErrorText("No Map Function Found"),
                                         IrsLogicErrorText("No Colorspace Transform"),
                                         IrsUnsupportedText("Unexpected Irs::Map")};
  std::vector<IrsPixelType> types;
  for (int t = 1; t < kPixelTypeCount; ++t)
    if (!IrsPixelType(t).isIndexed()) types.push_back(t);
  // A new non-indexed type changes this count and stops the test here, since the lower bounds at
  // the end depend on it. 154 types give 23716 ordered pairs, a type with itself included.
  ASSERT_EQ(types.size(), 154u);
  std::mt19937 rng(5);
  int built = 0, converted = 0, roundTrips = 0;
  for (IrsPixelType d : types) {
    for (IrsPixelType s : types) {
      const std::string what = std::string(d.name()) + " <- " + s.name();
      try {
        const IrsConvDef* def = nullptr;
        const IrsRaised r = IrsCatchRaise([&] { def = &IrsConvDef::get(d, s); });
        if (r.raised) {
          ASSERT_TRUE(allowed.count(r.description)) << what << ": " << r.description;
          continue;
        }
        ++built;
        ASSERT_GE(def->stepCount, 1) << what;
        ASSERT_LE(def->stepCount, 6) << what;
        ASSERT_LE(def->tempComponents, 6) << what;
        bool intoDst = false;
        for (int i = 0; i < def->stepCount; ++i) {
          ASSERT_NE(def->steps[i].fn, nullptr) << what;
          // Once a step has written the destination, the temporary row no longer holds the newest
          // samples, so a later step that wrote there would break the chain. BGR from CMYK writes
          // RGB into the destination and then swaps it in place.
          if (intoDst) {
            ASSERT_EQ(def->steps[i].intoDestination, 1) << what << ": later steps work in place";
          }
          intoDst = def->steps[i].intoDestination == 1;
          if (!intoDst) {
            ASSERT_GT(def->tempComponents, 0) << what;
          }
        }
        ASSERT_TRUE(intoDst) << what << ": the last step writes the destination";
        if (!isBuiltType(d) || !isBuiltType(s)) continue;
        // Convert a raster; the pad sample of a padded destination is left
        // as it was.
        constexpr int w = 5, h = 3;
        std::vector<double> px;
        for (int i = 0; i < w * h * s.numComponents(); ++i) px.push_back(sampleFor(s, rng));
        // The source covers columns 2 to 6 and rows 1 to 3. The loops over the destination cover
        // columns 1 to 7 and rows 0 to 3, so they also see pixels left, right and above that the
        // conversion must not touch.
        IrsRas src = rasterOf(s, w, h, px, IgcXY(2, 1));
        IrsRas dst = IrsCreateRasRaster(IrsRasSpec(d, IgcRect(1, 0, 1 + w + 2, 1 + h + 1)));
        // Negative when the destination has no pad sample. Sample 0 then carries the marker, 0.5
        // or 1, which is checked only outside the source area.
        const int pad = IrsComponentIndex(d.id(), SemPad);
        for (int y = 0; y < h + 1; ++y)
          for (int x = 0; x < w + 2; ++x)
            putRaw(dst, 1 + x, y, pad < 0 ? 0 : pad, d.componentMap(0) == MapDouble ? 0.5 : 1);
        const IrsRaised c = IrsCatchRaise([&] { dst.convert(src, 1); });
        if (c.raised) {
          ASSERT_TRUE(allowed.count(c.description)) << what << ": " << c.description;
          continue;
        }
        ++converted;
        // A uniform source of the first pixel goes the one-pixel road (pixel
        // steps 0, then a fill) and must give the same destination pixel.
        {
          IrsSamples first;
          src.buffer()->readPixelValue(IgcPos(0, 0), first);
          IrsRas uniform = IrsCreateRasStandard(IrsRasSpec(s, IgcRect(2, 1, 2 + w, 1 + h)));
          uniform.buf()->fill(uniform.bufferRect(), first);
          ASSERT_TRUE(uniform.isSolid()) << what;
          // Two pixels wide, and the second one is compared, so the fill must reach past the first
          // pixel.
          IrsRas one = IrsCreateRasRaster(IrsRasSpec(d, IgcRect(2, 1, 4, 2)));
          one.convert(uniform, 1);
          for (int k = 0; k < d.numComponents(); ++k) {
            if (k == pad) continue;
            // Inverted double samples pass through their plain sense (1 - x) on the
            // one-pixel road: equal up to rounding.
            if (d.componentMap(0) == MapDouble) {
              ASSERT_NEAR(getRaw(one, 3, 1, k), getRaw(dst, 2, 1, k), 1e-12) << what << " sample " << k;
            } else {
              ASSERT_EQ(getRaw(one, 3, 1, k), getRaw(dst, 2, 1, k)) << what << " sample " << k << " (uniform source)";
            }
          }
        }
        for (int y = 0; y < h + 1; ++y)
          for (int x = 0; x < w + 2; ++x) {
            const bool inside = x >= 1 && x < 1 + w && y >= 1;
            // A padded source is copied whole (pad included) into its own type.
            const bool padKept = pad >= 0 && IrsComponentIndex(s.id(), SemPad) < 0;
            if (padKept || !inside) {
              ASSERT_EQ(getRaw(dst, 1 + x, y, pad < 0 ? 0 : pad), d.componentMap(0) == MapDouble ? 0.5 : 1)
                  << what << " at " << x << "," << y;
            }
          }
        // Between types of one family that differ only in sample depth,
        // widening and narrowing back gives the source samples again.
        const bool sameFamily = d.colorGroup() == s.colorGroup() && s.colorGroup() != CG_Pure &&
                                d.numComponents() == s.numComponents() && d.isInverted() == s.isInverted() &&
                                d.isAdditive() == s.isAdditive() && d.isPremultiplied() == s.isPremultiplied() &&
                                d.canonicalType() != s.canonicalType() && IrsPixelType(s, d.componentMap(0)) == d;
        // Widening comes first because narrowing loses levels: 100 in Normal8 becomes 6 in Normal4
        // and comes back as 102.
        const bool widening = dataTypeOf(d) > dataTypeOf(s) && d.componentMap(0) != DS228 && s.componentMap(0) != DS228;
        if (sameFamily && widening) {
          IrsRas back = IrsCreateRasRaster(IrsRasSpec(s, src.rect()));
          back.convert(dst, 1);
          ASSERT_EQ(samplesOf(back), px) << what << " and back";
          ++roundTrips;
        }
      } catch (IgcException* e) {
        IgcExceptionPtr hold(e);
        FAIL() << what << ": " << e->description();
      }
    }
  }
  // Raised pairs are skipped above, so without these lower bounds the sweep would pass even if
  // nearly every pair raised.
  EXPECT_GT(built, 5600);
  EXPECT_GT(converted, 5500);
  EXPECT_GT(roundTrips, 50);
  RecordProperty("built", built);
  RecordProperty("converted", converted);
}
