// Levels as an operator: the worked cases on rasters, every type against
// the composed curves written here, 16-bit, matte and index rasters and the
// alpha plane unchanged, the colour map through the tables.

#include "ImfOp/ImfOp_LevelsAdjust.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ImfOp/Support/ImfOpPointCheck.h"

using namespace ImfOpTest;

namespace {

const IgcRectArea kAll{IgcRect(0, 0, 100, 100)};
// The fields are inBlack, inWhite, gamma, outWhite, outBlack, with the white output ahead of the
// black one. So {0, 255, 1.0, 0, 255} is the inverting record.
const ImfLevelsRecord kIdentity{0, 255, 1.0, 255, 0};

// The curve of a record, written from its rule.
int curveOf(const ImfLevelsRecord& r, int v) {
  // The black test comes first, which settles equal input points: with both at 128, 128 gives
  // outBlack and 129 gives outWhite. Past both tests inWhite is greater than inBlack, so the
  // division is never by zero.
  if (v <= r.inBlack) return r.outBlack;
  if (v >= r.inWhite) return r.outWhite;
  const double x = double(v - r.inBlack) / double(r.inWhite - r.inBlack);
  // The cast truncates the offset from outBlack. With gamma 2, 64 gives sqrt(64 / 255) * 255 =
  // 127.7, stored as 127. When the outputs are reversed the offset is negative and is cut toward
  // outBlack as well.
  return r.outBlack + static_cast<int>(std::pow(x, 1 / r.gamma) * (r.outWhite - r.outBlack));
}

TEST(ImfOp_LevelsAdjust, WorkedCases) {
  struct Case {
    int count;
    // Only the first count records are meant for the operator; the others in the array are
    // zero-filled.
    ImfLevelsRecord rec[5];
    PixelTypeId type;
    std::vector<int> in, out;
  } cases[] = {
      {1, {kIdentity}, Irs::BW, {0, 77, 255}, {0, 77, 255}},
      {2, {kIdentity, {0, 255, 1.0, 0, 255}}, Irs::BW, {0, 255}, {255, 0}},
      {1, {{50, 200, 1.0, 255, 0}}, Irs::BW, {50, 125, 200, 30, 250}, {0, 127, 255, 0, 255}},
      {1, {{0, 255, 2.0, 255, 0}}, Irs::BW, {64}, {127}},
      {1, {{128, 128, 1.0, 200, 10}}, Irs::BW, {128, 129, 0}, {10, 200, 10}},
      // Five records: ink 0 is brightness 255; a cyan curve that sends
      // every brightness to 100 gives ink 155.
      {5, {kIdentity, {0, 255, 1.0, 100, 100}, kIdentity, kIdentity, kIdentity}, Irs::CMYK, {0, 0, 0, 0},
       {155, 0, 0, 0}},
      {4, {kIdentity, {0, 255, 1.0, 0, 255}, kIdentity, kIdentity}, Irs::xRGB, {9, 10, 20, 30}, {9, 245, 20, 30}},
  };
  for (const Case& c : cases) {
    IrsRas r = IrsCreateRasRaster(IrsRasSpec(c.type, IgcRect(0, 0, static_cast<int>(c.in.size()) / IrsPixelType(c.type).numComponents(), 1)));
    put(r, c.in);
    ImfOp_LevelsAdjust(kAll, c.count, c.rec).runPoint(r);
    EXPECT_EQ(samples(r), c.out) << IrsPixelType(c.type).name() << " " << c.count;
  }
}

TEST(ImfOp_LevelsAdjust, EveryTypeFollowsTheComposedCurvesByChannelKind) {
  const ImfLevelsRecord rec[5] = {{10, 240, 1.3, 250, 5},
                                  {0, 200, 0.7, 255, 20},
                                  {30, 255, 2.2, 180, 0},
                                  {5, 250, 1.0, 0, 255},
                                  {60, 190, 0.45, 240, 15}};
  for (int count : {1, 2, 4, 5}) {
    // The expected table for channel k. Record 0 is the common curve and is applied after the
    // channel's own record k + 1. A lone record acts on channel 0 only, and channels without a
    // record pass unchanged.
    auto table = [&](int k, int v) {
      if (count == 1) return k == 0 ? curveOf(rec[0], v) : v;
      if (k > count - 2) return v;
      // Curves work on brightness, so ink is complemented before and after. Ink 0 is brightness
      // 255; a curve that gives 100 for it, followed by the identity, ends as ink 155.
      if (count == 5) return 255 - curveOf(rec[0], curveOf(rec[k + 1], 255 - v));
      return curveOf(rec[0], curveOf(rec[k + 1], v));
    };
    ImfOp_LevelsAdjust op(kAll, count, rec);
    expectPointRule(op, [&](int* px, const IrsPixelType& t) {
      if (t.dataType() != IgcDtBit8Id) return;  // 16-bit samples are not looked up
      // Each row lists the channels of one colour group in table order, and -1 marks a channel the
      // group lacks. Samples with none of these meanings, such as the pad of xRGB, are not looked
      // up.
      const int kinds[4][4] = {{Irs::SemMono, -1, -1, -1},
                               {Irs::SemRGB_R, Irs::SemRGB_G, Irs::SemRGB_B, -1},
                               {Irs::SemCMYK_C, Irs::SemCMYK_M, Irs::SemCMYK_Y, Irs::SemCMYK_K}};
      const int g = t.colorGroup() == Irs::CG_Mono ? 0 : t.colorGroup() == Irs::CG_RGB ? 1 : 2;
      for (int k = 0; k < 4; ++k)
        if (kinds[g][k] >= 0) {
          const int pos = IrsComponentIndex(t.id(), static_cast<Irs::CompSemantics>(kinds[g][k]));
          px[pos] = table(k, px[pos]) & 255;
        }
    });
  }
}

TEST(ImfOp_LevelsAdjust, MatteRastersAreLeftUnchanged) {
  // An inverting record changes every 8-bit sample, as 255 is odd, so a matte that was looked up
  // by mistake would show.
  const ImfLevelsRecord rec[1] = {{0, 255, 1.0, 0, 255}};
  ImfOp_LevelsAdjust op(kAll, 1, rec);
  expectPointRule(op, [](int*, const IrsPixelType&) {}, {Irs::Matte, Irs::MatteInv, Irs::Matte16}, false);
}

TEST(ImfOp_LevelsAdjust, TheColourMapGoesThroughTheRgbTables) {
  // Red is inverted, green becomes a constant and blue gets a gamma. The three differ, so a table
  // applied to the wrong channel changes the result.
  const ImfLevelsRecord rec[4] = {kIdentity, {0, 255, 1.0, 0, 255}, {0, 255, 1.0, 100, 100}, {0, 255, 2.0, 255, 0}};
  auto root = indexedRoot(50);
  IgcSmartPointer<ImfNode> op(new ImfOp_LevelsAdjust(kAll, 4, rec));
  std::vector<int> expect = rootMapRgb(50);
  for (size_t i = 0; i < expect.size(); i += 3) {
    expect[i] = 255 - expect[i];
    expect[i + 1] = 100;
    expect[i + 2] = curveOf(rec[3], expect[i + 2]);
  }
  EXPECT_EQ(colorMapAfterFreeze(*op, *root), expect);
}

}  // namespace
