// The FlashPix codec with a toolkit present (the stand-in beside this test,
// over a toy tiled format): what opening publishes and the calls it makes,
// the resolution a read asks for, viewing parameters and the transformed
// read, memory trimming, statuses, creating, writing and reading back,
// renaming, and the library stop forgetting the module.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfException.h"
#include "IgcFf/IgcFfFpx.h"
#include "IgcFf/IgcFf_Grab.h"
#include "IgcFf/Support/IgcFfTestSupport.h"
#include "Irs/IrsBufAccess.h"
#include "TestFiles.h"

namespace {

// Loaded at first use and held by a static pointer for the rest of the process. The hooks only
// work if this is the same loaded module the codec uses, because the log and settings are its
// globals.
IgcModule& toolkit() {
  static IgcModulePtr m(new IgcModule("fpxtoolkit"));
  return *m;
}
// F must be the hook's exact C signature; the compiler cannot compare it with the function found
// by name.
template <class F>
F hook(const char* name) {
  return toolkit().entry<F>(name);
}

void makeFile(const std::string& path, int w, int h, std::vector<int> colors, int levels,
              const float* matrix = nullptr, const float* roi = nullptr, float contrast = 1, float filtering = 0) {
  // A failed ASSERT leaves only this helper, not the test that called it. The order of colors is
  // the storage order, so colors[c] belongs to the samples of toy(x, y, c).
  ASSERT_EQ((hook<int (*)(const char*, int, int, int, const int*, int, const float*, const float*, float, float,
                          const float*)>("fpxStandInMakeFile")(path.c_str(), w, h, static_cast<int>(colors.size()),
                                                               colors.data(), levels, matrix, roi, contrast, filtering,
                                                               nullptr)),
            0);
}
// Returns a copy, since the hook hands out the live log buffer.
std::string calls() { return hook<const char* (*)()>("fpxStandInLog")(); }
void clearCalls() { hook<void (*)()>("fpxStandInClearLog")(); }
int lastResolution() { return hook<int (*)()>("fpxStandInLastResolution")(); }
int openImages() { return hook<int (*)()>("fpxStandInOpenImages")(); }
void setMemory(std::size_t n) { hook<void (*)(std::size_t)>("fpxStandInSetMemory")(n); }
std::size_t memory() { return hook<std::size_t (*)()>("fpxStandInMemory")(); }
void setReadStatus(int s) { hook<void (*)(int)>("fpxStandInSetReadStatus")(s); }
void setCreateLevels(int n) { hook<void (*)(int)>("fpxStandInSetCreateLevels")(n); }

// The toy's sample of component c at stored pixel (x, y).
int toy(int x, int y, int c) { return (3 * x + 5 * y + 70 * c) & 255; }

class IgcFfFpxStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    IgcFf_Grab();
    // These values live in the module, where a test that stopped early could have left them
    // changed.
    setReadStatus(0);
    setCreateLevels(-1);
    setMemory(0);
  }
  void TearDown() override { IgcFf_Release(); }
  PictavoTest::TempDir dir_;
};

}  // namespace

TEST_F(IgcFfFpxStandIn, OpeningDescribesTheFileAndReadsPickTheResolutionOfTheScale) {
  const std::string p = dir_.file("a.fpx");
  makeFile(p, 2048, 1024, {3, 4, 5}, 6);
  // Drops what earlier tests in the same process logged; making the file adds nothing.
  clearCalls();
  IgcFfFpx fpx;
  fpx.open(IgcPathName(p.c_str()), nullptr);
  // The toolkit is started on the first open of the process (this test's,
  // when it runs first), then the file is opened.
  const std::string opening =
      "OpenImageByFilename;GetResolutionInfo;GetImageAffineMatrix;GetImageResultAspectRatio;SetResampleMethod;"
      "GetImageAffineMatrix;GetImageColorTwistMatrix;GetImageContrastAdjustment;GetImageFilteringValue;"
      "GetImageROI;";
  EXPECT_TRUE(calls() == opening || calls() == "InitSystem;SetToolkitMemoryLimit;" + opening) << calls();
  // The count covers the whole process, so it is 1 whichever test opened first.
  EXPECT_EQ(hook<int (*)()>("fpxStandInInits")(), 1);
  EXPECT_EQ(fpx.dim(), IgcXY(2048, 1024));
  EXPECT_EQ(fpx.pixelType(), IrsPixelType(Irs::BGR));
  EXPECT_EQ(fpx.fileDepth(), 24);
  EXPECT_EQ(IgcFfImageProps::fileFormat(fpx.bag()), 5);
  // The fallback is the opposite of the expected value, so a missing key fails too.
  EXPECT_TRUE(IgcBagValueOr<bool>(fpx.bag(), IgcKey_FpxMultiRes::id(), false));
  EXPECT_FALSE(fpx.hasAlpha());
  // Six resolutions give levels 0 down to -5.
  EXPECT_EQ(fpx.levelBase(), -5);
  EXPECT_FALSE(fpx.isTransformed());
  EXPECT_TRUE(fpx.bag()->isLocked());

  // Each halving of the scale goes one resolution down: 0.25 is two halvings, so 5 - 2 = 3 with a
  // step of 4. 1/64 would need six halvings but only five exist, so it and 1/256 stay at
  // resolution 0.
  struct {
    double scale;
    int resolution, factor;
  } cases[] = {{1, 5, 1}, {0.5, 4, 2}, {0.25, 3, 4}, {1.0 / 64, 0, 32}, {1.0 / 256, 0, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    // The rectangle is in pixels of the scaled image, so the same one covers more of the file at
    // smaller scales. At the largest step it reaches stored pixel (256, 128), well inside 2048 x
    // 1024, so edge clamping plays no part.
    IrsRas r = fpx.readRect(IgcRect(3, 2, 9, 5), c.scale);
    EXPECT_EQ(lastResolution(), c.resolution);
    ASSERT_EQ(r.rect(), IgcRect(3, 2, 9, 5));
    IrsBufReadAccess<unsigned char> acc;
    acc.openWhole(r);
    for (int y = 2; y < 5; ++y)
      for (int x = 3; x < 9; ++x) {
        // The accessor points at the rectangle's top left pixel, hence the offsets of 2 and 3.
        const unsigned char* px = acc.ptr() + (y - 2) * acc.rowInc() + (x - 3) * acc.pixelInc();
        ASSERT_EQ(px[2], toy(x * c.factor, y * c.factor, 0)) << x << "," << y;  // BGR: red last
        ASSERT_EQ(px[1], toy(x * c.factor, y * c.factor, 1));
        ASSERT_EQ(px[0], toy(x * c.factor, y * c.factor, 2));
      }
  }
}

TEST_F(IgcFfFpxStandIn, GrayWithAlphaReadsAsBwWithItsAlphaWhenWanted) {
  const std::string p = dir_.file("g.fpx");
  // Component 0 is the gray and component 1 the alpha, with a single resolution.
  makeFile(p, 50, 40, {7, 6}, 1);
  for (bool doAlpha : {true, false}) {
    IgcSmartPointer<IgcBag> o = IgcBag::create();
    o->put(new IgcBagItem_bool(IgcKey_ImageDoAlpha::id(), doAlpha));
    IgcFfFpx fpx;
    fpx.open(IgcPathName(p.c_str()), o.get());
    EXPECT_EQ(fpx.pixelType(), IrsPixelType(Irs::BW));
    // Alpha and depth describe the file, so they hold even when the options decline alpha; only
    // the raster that is read differs.
    EXPECT_TRUE(fpx.hasAlpha());
    EXPECT_EQ(fpx.fileDepth(), 16);
    EXPECT_FALSE(IgcBagValueOr<bool>(fpx.bag(), IgcKey_FpxMultiRes::id(), true));
    IrsRas r = fpx.readRect(IgcRect(0, 0, 4, 4), 1);
    ASSERT_EQ(r.hasAlpha(), doAlpha);
    IrsBufReadAccess<unsigned char> acc;
    acc.openWhole(r);
    // Row 1, column 2: gray is 6 + 5 = 11, and the alpha below is 70 more, 81.
    EXPECT_EQ(acc.ptr()[acc.rowInc() + 2 * acc.pixelInc()], toy(2, 1, 0));
    if (doAlpha) {
      IrsBufAlphaReadAccess<unsigned char> a;
      a.openWhole(r);
      EXPECT_EQ(a.ptr()[a.rowInc() + 2 * a.pixelInc()], toy(2, 1, 1));
    }
  }
}

TEST_F(IgcFfFpxStandIn, ViewingParametersMakeTheViewedImageAndTransformedReads) {
  const std::string p = dir_.file("v.fpx");
  // A scale of 2 in both directions halves the view of the 1000 x 500 image to 500 x 250.
  float matrix[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  makeFile(p, 1000, 500, {3, 4, 5}, 5, matrix);
  IgcFfFpx fpx;
  fpx.open(IgcPathName(p.c_str()), nullptr);
  EXPECT_EQ(fpx.dim(), IgcXY(500, 250));
  EXPECT_EQ(fpx.viewHeight(), 250);
  EXPECT_TRUE(fpx.isTransformed());
  clearCalls();
  IrsRas r = fpx.readRect(IgcRect(50, 25, 100, 50), 0.5);
  EXPECT_EQ(calls(), "ReadImageTransformRectangle;");
  float rect[4];
  int size[2];
  hook<void (*)(float*, int*)>("fpxStandInLastTransform")(rect, size);
  // The transformed read takes its rectangle in units of the view's height. At scale 0.5 that
  // height is 125, so 50, 25, 100 and 50 become 0.4, 0.2, 0.8 and 0.4, while the size stays in
  // pixels, 50 x 25.
  EXPECT_FLOAT_EQ(rect[0], 0.4f);
  EXPECT_FLOAT_EQ(rect[1], 0.2f);
  EXPECT_FLOAT_EQ(rect[2], 0.8f);
  EXPECT_FLOAT_EQ(rect[3], 0.4f);
  EXPECT_EQ(size[0], 50);
  EXPECT_EQ(size[1], 25);

  // Other viewing parameters alone also make reads transformed; identity
  // parameters read through the plain rectangle call.
  struct {
    const char* name;
    float roi[4];
    float contrast, filtering;
    bool transformed;
  } cases[] = {{"identity", {0, 0, 2, 1}, 1, 0, false},
               {"region", {0.1f, 0, 2, 1}, 1, 0, true},
               {"region width", {0, 0, 1.5f, 1}, 1, 0, true},
               {"contrast", {0, 0, 2, 1}, 1.5f, 0, true},
               {"filtering", {0, 0, 2, 1}, 1, 0.5f, true}};
  // The region {0, 0, 2, 1} is the whole of a 1000 x 500 image, so each row after the first
  // differs from identity in one value.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string q = dir_.file("p.fpx");
    makeFile(q, 1000, 500, {3, 4, 5}, 5, nullptr, c.roi, c.contrast, c.filtering);
    IgcFfFpx f;
    f.open(IgcPathName(q.c_str()), nullptr);
    EXPECT_EQ(f.isTransformed(), c.transformed);
    clearCalls();
    f.readRect(IgcRect(0, 0, 8, 8), 1);
    EXPECT_EQ(calls(), c.transformed ? "ReadImageTransformRectangle;" : "ReadImageRectangle;");
  }
}

// A transform whose viewed image has no height (a singular matrix, or one
// the toolkit gives as not-a-number) cannot be read: opening fails
// instead of a later division by zero.
TEST_F(IgcFfFpxStandIn, ViewsWithoutHeightAreRefusedWhenOpened) {
  // The zero in the y scale flattens the view.
  float singular[16] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Comparisons with not-a-number are false, so a check that only asks whether the height is zero
  // or less would let this one pass.
  const float nan = std::nanf("");
  float notANumber[16] = {nan, 0, 0, 0, 0, nan, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (const float* m : {singular, notANumber}) {
    const std::string p = dir_.file("z.fpx");
    makeFile(p, 100, 50, {3, 4, 5}, 2, m);
    IgcFfFpx fpx;
    IgcExceptionPtr e = IgcFfTest::caught([&] { fpx.open(IgcPathName(p.c_str()), nullptr); });
    ASSERT_TRUE(e);
    EXPECT_EQ(std::string(e->description()), "Cannot open FlashPix image: " + p);
  }
  // The toolkit itself opened these files, so the codec has to close the handle when it refuses
  // the view.
  EXPECT_EQ(openImages(), 0);
}

TEST_F(IgcFfFpxStandIn, OpenFailuresCarryThePathAndTheToolkitsText) {
  const std::string p = dir_.file("doc.fpx");
  PictavoTest::writeFile(p, std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, 'x'));
  IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(p.c_str()), IgcFileRaw::ModeRead);
  EXPECT_TRUE(IgcFfFpx::detect(f.get())) << "any compound document by path";
  IgcFfFpx fpx;
  IgcExceptionPtr e = IgcFfTest::caught([&] { fpx.open(IgcPathName(p.c_str()), nullptr); });
  ASSERT_TRUE(e);
  EXPECT_NE(dynamic_cast<IgcFfEx_FpxOpen*>(e.get()), nullptr);
  EXPECT_EQ(std::string(e->description()), "Cannot open FlashPix image: " + p);
  // The outer exception names the path; the toolkit's own text is kept in its cause.
  ASSERT_TRUE(e->cause());
  EXPECT_STREQ(e->cause()->description(), "FlashPix Internal Error: Toy error 12");
}

TEST_F(IgcFfFpxStandIn, ReadStatusesAndMemoryTrimming) {
  const std::string p = dir_.file("m.fpx");
  makeFile(p, 300, 200, {3, 4, 5}, 4);
  IgcFfFpx fpx;
  fpx.open(IgcPathName(p.c_str()), nullptr);
  setMemory(20u << 20);
  fpx.readRect(IgcRect(0, 0, 8, 8), 1);
  EXPECT_EQ(memory(), 8u << 20);
  fpx.readRect(IgcRect(0, 0, 8, 8), 1);
  EXPECT_EQ(memory(), 1u << 20);
  setMemory(3u << 20);
  fpx.flush();
  EXPECT_EQ(memory(), 512u << 10);

  // Status 1000 must not make a read fail, while 5 must throw with the toolkit's text.
  setReadStatus(1000);
  EXPECT_FALSE(IgcFfTest::caught([&] { fpx.readRect(IgcRect(0, 0, 8, 8), 1); }));
  setReadStatus(5);
  IgcExceptionPtr e = IgcFfTest::caught([&] { fpx.readRect(IgcRect(0, 0, 8, 8), 1); });
  ASSERT_TRUE(e);
  EXPECT_STREQ(e->description(), "FlashPix Internal Error: Toy error 5");
  setReadStatus(0);
}

TEST_F(IgcFfFpxStandIn, CreatedFilesReadBackAndRenameReopensAtTheNewPath) {
  const std::string p = dir_.file("c.fpx"), moved = dir_.file("moved.fpx");
  IrsRas src = IrsCreateRas(IrsRasSpec(Irs::RGB, IgcRect(0, 0, 1000, 300)), true);
  {
    IrsBufWriteAccess<unsigned char> acc;
    acc.openWhole(src);
    // The sums wrap at 256, and 9 * k keeps the three channels apart so that swapped colours would
    // be noticed.
    for (int y = 0; y < 300; ++y)
      for (int x = 0; x < 1000; ++x)
        for (int k = 0; k < 3; ++k) acc.ptr()[y * acc.rowInc() + x * acc.pixelInc() + k] = static_cast<unsigned char>(x + 2 * y + 9 * k);
    IrsBufAlphaWriteAccess<unsigned char> a;
    a.openWhole(src);
    for (int y = 0; y < 300; ++y)
      for (int x = 0; x < 1000; ++x) a.ptr()[y * a.rowInc() + x * a.pixelInc()] = static_cast<unsigned char>(x ^ y);
  }
  // The codec then sets its own count, which the saved file carries to the reopening below.
  setCreateLevels(0);  // the toolkit reports no resolutions: the computed count holds
  {
    IgcSmartPointer<IgcBag> o = IgcBag::create();
    o->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), IrsPixelType(Irs::RGB)));
    o->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(1000, 300)));
    o->put(new IgcBagItem_int(IgcKey_FpxCompressionQuality::id(), 90));
    IgcFfFpx fpx;
    clearCalls();
    fpx.create(IgcPathName(p.c_str()), o.get());
    // The toolkit starts at its first use, which may be this one when the
    // test runs alone.
    std::string made = calls();
    const std::string start = "InitSystem;SetToolkitMemoryLimit;";
    if (made.rfind(start, 0) == 0) made.erase(0, start.size());
    EXPECT_EQ(made,
              "CreateImageByFilename;GetResolutionInfo;SetResolutionInfo;SetResampleMethod;SetDecimationQuality;");
    EXPECT_EQ(fpx.levelBase(), -4) << "1000 x 300: five resolutions";
    // The options name only RGB and say nothing of alpha, yet the file gets a fourth component.
    EXPECT_EQ(fpx.fileDepth(), 32);
    EXPECT_TRUE(fpx.hasAlpha());
    EXPECT_EQ(IgcBagValueOr<int>(fpx.bag(), IgcKey_FpxCompressionQuality::id(), 0), 90);
    // Written tile by tile. 1000 and 300 are not multiples of 64, so the last column is 40 wide
    // and the last row 44 high.
    for (int ty = 0; ty < 300; ty += 64)
      for (int tx = 0; tx < 1000; tx += 64)
        fpx.writeRect(IrsRas(src, IgcRect(tx, ty, std::min(tx + 64, 1000), std::min(ty + 64, 300))));
    fpx.flush();
    fpx.renameTo(IgcPathName(moved.c_str()));
    EXPECT_EQ(openImages(), 0) << "renaming closes the image";
    // The file must have been moved, not copied: the old path no longer opens.
    EXPECT_NE(std::fopen(p.c_str(), "rb") != nullptr, true);
    // Cleared so that the first call logged by the read shows the reopening.
    clearCalls();
    // The area crosses tile borders at x = 128 and y = 64, so it takes samples from four of the
    // tiles written above.
    IrsRas back = fpx.readRect(IgcRect(100, 10, 164, 74), 1);
    EXPECT_EQ(calls().rfind("OpenImageByFilename;", 0), 0u) << calls();
    IrsBufReadAccess<unsigned char> acc, want;
    acc.openWhole(back);
    IrsRas srcPart(src, IgcRect(100, 10, 164, 74));
    want.open(srcPart, IgcRect(100, 10, 164, 74));
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        for (int k = 0; k < 3; ++k)
          ASSERT_EQ(acc.ptr()[y * acc.rowInc() + x * acc.pixelInc() + k], want.ptr()[y * want.rowInc() + x * want.pixelInc() + k]);
    IrsBufAlphaReadAccess<unsigned char> a;
    a.openWhole(back);
    // Column 5, row 3 of the area is source pixel (105, 13), whose alpha is 105 ^ 13 = 100.
    EXPECT_EQ(a.ptr()[3 * a.rowInc() + 5 * a.pixelInc()], (105 ^ 13) & 255);
  }
  EXPECT_EQ(openImages(), 0) << "the codec closes its image";
}

TEST_F(IgcFfFpxStandIn, TheLibraryStopForgetsTheModuleWhichStaysLoaded) {
  const std::string p = dir_.file("s.fpx");
  makeFile(p, 70, 70, {3, 4, 5}, 2);
  {
    // The inner scope closes the image before the library is stopped.
    IgcFfFpx fpx;
    fpx.open(IgcPathName(p.c_str()), nullptr);
  }
  EXPECT_NE(IgcFfFpxCachedModule(), nullptr);
  const int inits = hook<int (*)()>("fpxStandInInits")();
  // Gives back the reference SetUp took, which stops the library. The grab below takes it again,
  // so the release in TearDown stays paired.
  IgcFf_Release();
  EXPECT_EQ(IgcFfFpxCachedModule(), nullptr);
  IgcFf_Grab();
  IgcFfFpx again;
  again.open(IgcPathName(p.c_str()), nullptr);
  EXPECT_NE(IgcFfFpxCachedModule(), nullptr);
  // The codec has to look the module up afresh, but the toolkit's globals survived the stop, so a
  // second start would show in this count.
  EXPECT_EQ(hook<int (*)()>("fpxStandInInits")(), inits) << "the toolkit is started once";
  EXPECT_STREQ(IgcFfFpxMutex().name(), "IgcFfFpx::FpxMutex_");
}
