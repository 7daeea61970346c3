// Raster views: clear, fills of the whole view or a rectangle, and reading
// one pixel as a pixel value.

#include <gtest/gtest.h>

#include "Irs/IrsBuf_Raster.h"
#include "Irs/IrsBuf_Solid.h"
#include "Irs/IrsBuf_Standard.h"
#include "Irs/IrsPixelValue.h"
#include "Irs/IrsRas.h"
#include "Support/IrsRaise.h"

using namespace Irs;

namespace {

// The stored colour sample k at a buffer position (8-bit types).
int stored(const IrsRasConst& v, IgcPos p, int k) {
  IrsSamples s;
  v.buffer()->readPixelValue(p, s);
  // The read gives an inverted type in its plain sense, so inverting again recovers the sample as
  // stored: a MatteInv pixel that reads 200 yields 55.
  if (v.pixelType().isInverted()) s.invert(v.pixelType().componentMap(0));
  return s.bytes()[k];
}

// Takes a buffer position like stored, with no view offset added, and returns the first alpha
// sample without undoing any inversion.
int storedAlpha(const IrsRasConst& v, IgcPos p) {
  IrsSamples s;
  v.buffer()->readAlphaValue(p, s);
  return s.bytes()[0];
}

}  // namespace

TEST(IrsRasFill, ClearStoresTheZeroOfEachMap) {
  struct Case {
    PixelTypeId type;
    int zero;
  };
  // The zero belongs to the component map, not the byte: CMYK228 counts from 28, and MatteInv
  // stores a plain 0 although that reads back as 255.
  for (const Case& k : {Case{CMYK228, 28}, Case{RGB, 0}, Case{MatteInv, 0}}) {
    SCOPED_TRACE(IrsPixelTypeName(k.type));
    IrsRas v = IrsCreateRasStandard(IrsRasSpec(k.type, IgcRect(0, 0, 5, 4)));
    // Start from 100, which differs from each expected zero, so the checks fail if clear writes
    // nothing.
    v.fillColor(100, 100, 100, 100, 0);
    if (IrsPixelType(k.type).takesMatte()) v.buf()->changeHasAlpha(true);
    v.clear();
    for (IgcPos p : {IgcPos(0, 0), IgcPos(4, 3)})
      for (int c = 0; c < v.numComponents(); ++c) EXPECT_EQ(stored(v, p, c), k.zero);
    if (v.hasAlpha()) {
      // Clearing takes the alpha plane to zero along with the colour, leaving the view
      // transparent, not opaque black.
      EXPECT_EQ(v.buf()->alphaValueCase(), Zero);
    }
  }
}

TEST(IrsRasFill, ValueFillsColourAndAlpha) {
  IrsRas v = IrsCreateRasStandard(IrsRasSpec(RGB, IgcRect(0, 0, 3, 3)));
  v.buf()->changeHasAlpha(true);
  v.fill(IrsPixelValue(RGB, 10, 20, 30, 0, 0));  // opaque
  EXPECT_EQ(stored(v, IgcPos(2, 2), 2), 30);
  EXPECT_EQ(v.buf()->alphaValueCase(), One);
  v.fill(IrsColorWhite);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(stored(v, IgcPos(1, 1), c), 255);
  // Black and transparent: alpha zero.
  v.fill(IrsPixelValue(RGB));
  EXPECT_EQ(v.buf()->alphaValueCase(), Zero);
  EXPECT_EQ(v.pixelAt(IgcPos(0, 0)), IrsPixelValue(RGB));

  // A value of another type is converted first.
  IrsRas bgr = IrsCreateRasStandard(IrsRasSpec(BGR, IgcRect(0, 0, 2, 2)));
  bgr.fill(IrsPixelValue(RGB, 10, 20, 30, 0, 0));
  // Conversion goes by colour, not by index: the blue 30 is component 2 in RGB but component 0 in
  // BGR, and the red 10 moves the other way.
  EXPECT_EQ(stored(bgr, IgcPos(1, 1), 0), 30);
  EXPECT_EQ(stored(bgr, IgcPos(1, 1), 2), 10);
  bgr.fill(IrsColorWhite);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(stored(bgr, IgcPos(0, 1), c), 255);
}

TEST(IrsRasFill, InvertedTypeStoresTheComplementAndReadsBack) {
  for (bool standard : {true, false}) {
    SCOPED_TRACE(standard);
    IrsRas v = standard ? IrsCreateRasStandard(IrsRasSpec(MatteInv, IgcRect(0, 0, 4, 2)))
                        : IrsCreateRasRaster(IrsRasSpec(MatteInv, IgcRect(0, 0, 4, 2)));
    const IrsPixelValue value(MatteInv, 200, 0, 0, 0, 0);
    v.fill(value);
    // A pixel value is in the plain sense, so fill stores 255 - 200 = 55, and pixelAt complements
    // it again to give 200.
    EXPECT_EQ(stored(v, IgcPos(3, 1), 0), 55);
    EXPECT_EQ(v.pixelAt(IgcPos(3, 1)), value);
    // fillColor's integers are the stored samples.
    v.fillColor(200, 0, 0, 0, 0);
    EXPECT_EQ(stored(v, IgcPos(0, 0), 0), 200);
    // Here 200 went in uncomplemented, so the plain reading is 255 - 200 = 55.
    EXPECT_EQ(v.pixelAt(IgcPos(0, 0)), IrsPixelValue(MatteInv, 55, 0, 0, 0, 0));
  }
}

TEST(IrsRasFill, ColourIntegersAreStoredInTheSampleType) {
  struct Case {
    PixelTypeId type;
    int value, expect;
  };
  // Integers too large for the sample keep only their low bits: 300 - 256 = 44, 300 mod 16 = 12,
  // 70000 - 65536 = 4464, and 3 mod 2 = 1.
  for (const Case& k : {Case{RGB, 300, 44}, Case{RGB4, 300, 12}, Case{RGB16, 70000, 4464}, Case{BW1, 3, 1}}) {
    SCOPED_TRACE(IrsPixelTypeName(k.type));
    IrsRas v = IrsCreateRasRaster(IrsRasSpec(k.type, IgcRect(0, 0, 3, 2)));
    v.fillColor(k.value, k.value, k.value, 0, 0);
    const IrsPixelValue p = v.pixelAt(IgcPos(2, 1));
    const IrsSample s = p.colorSamples().sample(0, IrsMapDataType(IrsPixelType(k.type).componentMap(0)));
    // A sample narrower than a byte sits in the high bits, hence the shifts by 4 and 7 below; a
    // 16-bit sample is joined low byte first.
    int got = s.bytes()[0];
    if (k.type == RGB16) got |= s.bytes()[1] << 8;
    if (k.type == RGB4) got >>= 4;
    if (k.type == BW1) got >>= 7;
    EXPECT_EQ(got, k.expect);
  }
}

TEST(IrsRasFill, RectanglesAreInViewCoordinatesAndCutToTheBuffer) {
  // A view whose offset is not zero: buffer 6 x 4, view at (100, 50).
  IrsRas v = IrsCreateRasStandard(IrsRasSpec(RGB, IgcRect(100, 50, 106, 54)));
  v.fillColor(1, 1, 1, 0, 0);
  // Less the corner (100, 50) this is buffer rect (1, 1, 3, 3). Right and bottom edges are
  // exclusive, so four pixels change.
  v.fill(IgcRect(101, 51, 103, 53), IrsPixelValue(RGB, 9, 9, 9, 0, 0));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      const bool inside = x >= 1 && x < 3 && y >= 1 && y < 3;
      EXPECT_EQ(stored(v, IgcPos(x, y), 0), inside ? 9 : 1) << x << "," << y;
    }
  // pixelAt takes view coordinates while stored takes buffer positions: (101, 51) here is (1, 1)
  // there.
  EXPECT_EQ(v.pixelAt(IgcPos(101, 51)), IrsPixelValue(RGB, 9, 9, 9, 0, 0));
  EXPECT_EQ(v.pixelAt(IgcPos(100, 50)), IrsPixelValue(RGB, 1, 1, 1, 0, 0));
  // Partly outside the buffer: only the part inside is written.
  v.fill(IgcRect(90, 40, 101, 51), IrsPixelValue(RGB, 7, 7, 7, 0, 0));
  // The rect becomes (-10, -10, 1, 1) in the buffer and is cut to the single pixel (0, 0); its
  // right and lower neighbours keep 1.
  EXPECT_EQ(stored(v, IgcPos(0, 0), 0), 7);
  EXPECT_EQ(stored(v, IgcPos(1, 0), 0), 1);
  EXPECT_EQ(stored(v, IgcPos(0, 1), 0), 1);
  // Entirely outside: nothing.
  v.fill(IgcRect(0, 0, 10, 10), IrsPixelValue(RGB, 5, 5, 5, 0, 0));
  EXPECT_EQ(stored(v, IgcPos(0, 0), 0), 7);

  // One sample into a one-component view; alpha over a rectangle.
  IrsRas g = IrsCreateRasStandard(IrsRasSpec(BW, IgcRect(0, 0, 4, 4)));
  const unsigned char s = 77;
  g.fillSample(IgcRect(2, 2, 4, 4), &s);
  EXPECT_EQ(stored(g, IgcPos(3, 3), 0), 77);
  EXPECT_EQ(stored(g, IgcPos(1, 1), 0), 0);
  g.buf()->changeHasAlpha(true);
  // 300 - 256 = 44. The pixels outside this rect still show the 255 that the added alpha plane
  // starts with.
  g.fillAlpha(IgcRect(0, 0, 2, 2), 300);  // truncated to a byte
  EXPECT_EQ(storedAlpha(g, IgcPos(1, 1)), 44);
  EXPECT_EQ(storedAlpha(g, IgcPos(3, 3)), 255);
  EXPECT_EQ(g.pixelAt(IgcPos(1, 1)).matteSamples().bytes()[0], 44);
  // A position outside the buffer does not raise; it reads as the type's default value, black and
  // transparent.
  EXPECT_EQ(g.pixelAt(IgcPos(9, 9)), IrsPixelValue(BW));  // outside the buffer
}

TEST(IrsRasFill, BuffersThatTakeNoFillRefuse) {
  IrsRas ro = IrsCreateRasSolidReadOnly(IrsColorRed, IgcRect(0, 0, 2, 2), 1.0);
  const std::string illegal = IrsUnsupportedText("IrsBuf: Illegal call or undefined virtual");
  EXPECT_EQ(IrsCatchRaise([&] { ro.fill(IrsColorBlue); }).description, illegal);
  EXPECT_EQ(IrsCatchRaise([&] { ro.clear(); }).description, illegal);
  EXPECT_EQ(IrsCatchRaise([&] { ro.fillColor(1, 2, 3, 0, 0); }).description, illegal);
  // The refused calls left the solid's colour as it was.
  EXPECT_EQ(ro.pixelAt(IgcPos(1, 1)), IrsColorRed);
}

// A raster without alpha plane takes only opaque values; a transparent one
// is refused before any colour is written.
TEST(IrsRasFill, TransparentValueIntoARasterWithoutAlphaChangesNothing) {
  IrsRas v = IrsCreateRasRaster(IrsRasSpec(RGB, IgcRect(0, 0, 3, 3)));
  v.fill(IrsPixelValue(RGB, 10, 20, 30, 0, 0));
  IrsPixelValue clear(RGB, 200, 100, 50, 0, 0);
  // Colour values given without a matte are opaque, so the matte must be set to 0 explicitly to
  // provoke the refusal.
  clear.setMatte(0);
  const IrsRaised r = IrsCatchRaise([&] { v.fill(IgcRect(1, 1, 3, 3), clear); });
  EXPECT_EQ(r.description, IrsUnsupportedText("Unsupported operation on solid buffer"));
  // The loop covers the four pixels of the refused rect too: writing colour before checking alpha
  // would leave 200 in them.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(stored(v, IgcPos(x, y), 0), 10) << x << "," << y;
  // An opaque value still fills.
  v.fill(IgcRect(1, 1, 3, 3), IrsPixelValue(RGB, 1, 2, 3, 0, 0));
  EXPECT_EQ(stored(v, IgcPos(2, 2), 2), 3);
  // Pixel (0, 0) lies outside both rects and keeps the blue of the first fill.
  EXPECT_EQ(stored(v, IgcPos(0, 0), 2), 30);
}
