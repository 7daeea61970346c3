// Our EPS files as Ghostscript renders them (1:1 at 72 dpi: one device
// pixel a sample), TIFF previews as libtiff reads them, and EPS files that
// ImageMagick writes as our reader takes them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "IgcFf/EpsFiles.h"
#include "IgcFf/Support/IgcFfTestSupport.h"
#include "TestFiles.h"
#include "TestPnm.h"

namespace {

// ImageMagick is called by its full path, while gs and tiffinfo are called by name. These tests
// need all three installed.
const std::string kConvert = "/usr/bin/convert-im6.q16";

// Runs a command and returns its output. A non-zero exit status is recorded as a failure with that
// output but does not stop the caller, which may then fail again on a result file that was not
// made.
std::string run(const std::string& command) {
  std::string out;
  EXPECT_EQ(PictavoTest::runCommand(command, &out), 0) << command << "\n" << out;
  return out;
}

// gs's rendering of an EPS file on the device for the type: gray, RGB or
// CMYK samples (PAM for CMYK).
PictavoTest::Pnm render(const std::string& eps, Irs::PixelTypeId type) {
  // CMYK gets a device with four inks, so samples compare without a colour conversion. Everything
  // else, gray included, comes back as three samples a pixel.
  const char* device = type == Irs::CMYK ? "pamcmyk32" : "ppmraw";
  const std::string out = eps + ".pnm";
  // EPSCrop makes the page as large as the bounding box, and at 72 dpi a point is one pixel, so an
  // image written at scale 1 comes back sample for sample.
  run("gs -q -dNOPAUSE -dBATCH -dEPSCrop -sDEVICE=" + std::string(device) + " -r72 -sOutputFile=" + out + " " + eps);
  return PictavoTest::readPnm(out);
}

// The largest difference of two sample arrays of one size.
int maxDifference(const std::vector<unsigned char>& a, const std::vector<std::uint8_t>& b) {
  // No two bytes differ by more than 255, so 256 for arrays of different sizes fails every bound
  // used here.
  if (a.size() != b.size()) return 256;
  int d = 0;
  for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(int(a[i]) - int(b[i])));
  return d;
}

// Peak signal-to-noise ratio in decibels for 8-bit samples. An error of 1 in every sample gives 10
// x log10(65025), about 48; the bounds of 30 and 22 used below stand for typical errors of about 8
// and 20. The loop runs over a, so b must be at least as long.
double psnr(const std::vector<unsigned char>& a, const std::vector<std::uint8_t>& b) {
  double se = 0;
  for (std::size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  // Equal arrays would divide by zero; 99 stands for a perfect match.
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

class IgcFfEpsPeerTest : public ::testing::Test {
 protected:
  PictavoTest::TempDir dir_;
};

}  // namespace

TEST_F(IgcFfEpsPeerTest, GhostscriptRendersOurFilesLikeTheSource) {
  // One way of writing the file. Encodings 1 and 2 must give back the samples exactly; the higher
  // ones are JPEG and are held to bounds.
  struct Case {
    Irs::PixelTypeId type;
    int encoding;
    bool photoshop;
  };
  const Case cases[] = {
      {Irs::BW, 1, false},   {Irs::BW, 2, false},   {Irs::RGB, 1, false}, {Irs::RGB, 2, false},
      {Irs::CMYK, 1, false}, {Irs::CMYK, 2, false}, {Irs::RGB, 1, true},  {Irs::RGB, 2, true},
      {Irs::CMYK, 1, true},  {Irs::CMYK, 2, true},  {Irs::BW, 3, false},  {Irs::RGB, 5, false},
      {Irs::CMYK, 6, false}, {Irs::RGB, 4, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " encoding " + std::to_string(c.encoding) + (c.photoshop ? " planar" : ""));
    // The size 45 x 38 is no multiple of 8 either way, so the JPEG cases end in partial blocks at
    // the right and bottom edges. They use a smooth picture.
    const IrsRas src = c.encoding <= 2 ? EpsTest::patterned(c.type, 45, 38) : EpsTest::smooth(c.type, 45, 38);
    IgcSmartPointer<IgcBag> o = EpsTest::options(src, c.encoding);
    o->put(new IgcBagItem_bool(IgcKey_EpsWriteLikePhotoshop::id(), c.photoshop));
    const std::string eps = dir_.file("g" + std::to_string(n++) + ".eps");
    EpsTest::write(eps, src, o.get(), 16);
    const PictavoTest::Pnm seen = render(eps, c.type);
    ASSERT_EQ(seen.width, 45);
    ASSERT_EQ(seen.height, 38);
    // Gray is rendered on the RGB device: three equal samples a pixel.
    const Irs::PixelTypeId seenType = c.type == Irs::BW ? Irs::RGB : c.type;
    // The source and our reader's result are both brought to the layout the device gives, so one
    // comparison serves all types.
    const std::vector<unsigned char> want = EpsTest::samples(src, seenType);
    const std::vector<unsigned char> back = EpsTest::samples(EpsTest::readAll(eps), seenType);
    if (c.encoding <= 2) {
      EXPECT_EQ(maxDifference(want, seen.bytes), 0);
      EXPECT_EQ(back, want);
    } else {
      // JPEG: gs and our reader decode the same stream alike, near the source.
      EXPECT_LE(maxDifference(back, seen.bytes), 2);
      EXPECT_GE(psnr(want, back), c.encoding >= 5 ? 30.0 : 22.0);
      EXPECT_GE(psnr(want, seen.bytes), c.encoding >= 5 ? 30.0 : 22.0);
    }
  }
}

TEST_F(IgcFfEpsPeerTest, ImageMagickEpsWithoutImageDataIsNotOurEps) {
  int n = 0;
  // (The plain "eps:" coder is refused by the installed security policy.)
  for (const char* format : {"eps2", "eps3", "epsi", "epi"}) {
    const std::string eps = dir_.file("im" + std::to_string(n++) + ".eps");
    run(kConvert + " -size 12x7 gradient:red-blue " + format + ":" + eps);
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(eps.c_str()), IgcFileRaw::ModeRead);
    // detect() accepts these files while the reader refuses them: being an EPS file is not enough,
    // and the reader's error has to name the file.
    EXPECT_TRUE(IgcFfEps::detect(f.get())) << format;
    IgcExceptionPtr e = IgcFfTest::caught([&] { IgcFfEpsReader r(f.get(), nullptr); });
    ASSERT_TRUE(e) << format;
    EXPECT_TRUE(dynamic_cast<IgcFfEpsEx_NotEps*>(e.get())) << format << ": " << e->description();
    EXPECT_STREQ(e->description(), ("File " + eps + " is not Photoshop EPS format").c_str());
  }
}

TEST_F(IgcFfEpsPeerTest, GhostscriptRendersTheDcsPlatesAndTheReducedComposite) {
  const IrsRas src = EpsTest::patterned(Irs::CMYK, 24, 18);
  IgcSmartPointer<IgcBag> o = EpsTest::options(src, 2);
  o->put(new IgcBagItem_bool(IgcKey_EpsIsDcs::id(), true));
  o->put(new IgcBagItem_IgcPow2(IgcKey_EpsDownSampleScale::id(), IgcPow2(-1)));
  const std::string eps = dir_.file("set.eps");
  // The reduced composite is a picture of its own, 24 / 2 by 18 / 2. writeRows() gets nothing but
  // the raster, so its scale of 0.5 is what tells these rows from the full-size ones.
  IrsRas half = EpsTest::patterned(Irs::CMYK, 12, 9);
  half.setScale(0.5);
  {
    // The writer and the file pointer end with this block, before Ghostscript opens the results.
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(eps.c_str()), IgcFileRaw::ModeTruncate);
    IgcFfEpsWriter w(f.get(), o.get());
    w.writeRows(src);
    w.writeRows(half);
  }
  const std::vector<unsigned char> ink = EpsTest::samples(src, Irs::CMYK);
  int k = 0;
  // The plates lie beside set.eps as set.c, set.m, set.y and set.k, in the order of the ink
  // samples, which k follows.
  for (const char* s : {"c", "m", "y", "k"}) {
    const PictavoTest::Pnm plate = render(dir_.file(std::string("set.") + s), Irs::BW);
    ASSERT_EQ(plate.width, 24) << s;
    ASSERT_EQ(plate.height, 18) << s;
    // A plate is drawn as gray, where more ink is darker: ink 200 shows as 55. The device gives
    // three equal samples a pixel, so the first is enough.
    for (int i = 0; i < 24 * 18; ++i) ASSERT_EQ(plate.bytes[3 * i], 255 - ink[4 * i + k]) << s << " " << i;
    ++k;
  }
  // The composite's own image renders at its half size, 36 dpi.
  const PictavoTest::Pnm composite = render(eps, Irs::CMYK);
  // At 36 dpi each of the 12 x 9 samples covers 2 x 2 device pixels, so the page is still 24 x 18.
  // Only the first pixel, four inks, is compared.
  ASSERT_EQ(composite.width, 24);
  ASSERT_EQ(composite.height, 18);
  const std::vector<unsigned char> halfInk = EpsTest::samples(half, Irs::CMYK);
  EXPECT_EQ(std::vector<unsigned char>(composite.bytes.begin(), composite.bytes.begin() + 4),
            std::vector<unsigned char>(halfInk.begin(), halfInk.begin() + 4));
}

namespace {

// Reads four bytes, lowest first. Each goes through unsigned char, as a plain char above 0x7F may
// be negative and would spread ones into the higher bytes. The caller makes sure that at + 3 is
// inside the string.
std::uint32_t le32(const std::string& s, std::size_t at) {
  return std::uint32_t{static_cast<unsigned char>(s[at])} | (std::uint32_t{static_cast<unsigned char>(s[at + 1])} << 8) |
         (std::uint32_t{static_cast<unsigned char>(s[at + 2])} << 16) | (std::uint32_t{static_cast<unsigned char>(s[at + 3])} << 24);
}

}  // namespace

TEST_F(IgcFfEpsPeerTest, TheTiffPreviewIsReadByLibtiffAndGhostscriptSkipsIt) {
  // Whole, and clipped (transparent outside the path, written with alpha).
  for (bool clip : {false, true}) {
    SCOPED_TRACE(clip ? "clipped" : "whole");
    const IrsRas src = EpsTest::patterned(Irs::RGB, 32, 24);
    IgcSmartPointer<IgcBag> o = EpsTest::options(src, 1);
    o->put(new IgcBagItem_bool(IgcKey_EpsHasTiffPreview::id(), true));
    o->put(new IgcBagItem_double(IgcKey_EpsTiffScale::id(), 0.5));
    if (clip) {
      IgcPath path;  // the left half of the image
      path.moveTo(IgcFXY(0, 0));
      path.lineTo(IgcFXY(16, 0));
      path.lineTo(IgcFXY(16, 24));
      path.lineTo(IgcFXY(0, 24));
      path.closeContour();
      o->put(new IgcBagItem_IgcPath(IgcKey_ImageClipPath::id(), path));
    }
    const std::string eps = dir_.file(clip ? "clipped.eps" : "preview.eps");
    // The preview is half of 32 x 24, matching the scale of 0.5 put into the options.
    IrsRas preview = EpsTest::patterned(Irs::RGB, 16, 12);
    preview.setScale(0.5);
    {
      IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(eps.c_str()), IgcFileRaw::ModeTruncate);
      IgcFfEpsWriter w(f.get(), o.get());
      // The writer announces that it expects rows at this scale, and both sizes then go through
      // the same writeRows(), full size first.
      EXPECT_TRUE(w.hasScale(0.5));
      w.writeRows(src);
      IgcExceptionPtr e = IgcFfTest::caught([&] { w.writeRows(preview); });
      ASSERT_FALSE(e) << e->description();
    }
    const std::string text = PictavoTest::readFile(eps);
    ASSERT_EQ(text.substr(0, 4), "\xC5\xD0\xD3\xC6");
    // The binary header gives the start and length of each section, lowest byte first: PostScript
    // at bytes 4 and 8, TIFF at 20 and 24.
    const std::uint32_t psStart = le32(text, 4), psLength = le32(text, 8), tiffStart = le32(text, 20),
                        tiffLength = le32(text, 24);
    EXPECT_EQ(psStart, 30u);
    // The checks together leave no gap: a 30-byte header, the PostScript, then the TIFF up to the
    // last byte of the file.
    EXPECT_EQ(psStart + psLength, tiffStart);
    EXPECT_EQ(tiffStart + tiffLength, text.size());
    EXPECT_EQ(text.substr(tiffStart - 7, 7), "%%EOF\r\n");
    const std::string tif = eps + ".tif";
    // Cut out from its start, the preview has to be a complete TIFF file, as the offsets in a TIFF
    // count from its own first byte.
    PictavoTest::writeFile(tif, text.substr(tiffStart));
    const std::string info = run("tiffinfo " + tif);
    EXPECT_NE(info.find("Image Width: 16 Image Length: 12"), std::string::npos) << info;
    const std::string raw = eps + ".rgba";
    run(kConvert + " " + tif + " -depth 8 rgba:" + raw);
    const std::string rgba = PictavoTest::readFile(raw);
    ASSERT_EQ(rgba.size(), 16u * 12 * 4);
    const std::vector<unsigned char> want = EpsTest::samples(preview, Irs::RGB);
    for (int i = 0; i < 16 * 12; ++i) {
      const int x = i % 16;
      const unsigned alpha = static_cast<unsigned char>(rgba[4 * i + 3]);
      // The path ends at x = 16 of the full image, which is x = 8 in the half-size preview.
      // Colours are compared only where the pixel is opaque.
      if (!clip || x < 8) {
        EXPECT_EQ(alpha, 255u) << i;
        for (int c = 0; c < 3; ++c) ASSERT_EQ(static_cast<unsigned char>(rgba[4 * i + c]), want[3 * i + c]) << i;
      } else {
        EXPECT_EQ(alpha, 0u) << i;  // transparent outside the path
      }
    }
    // Ghostscript and our reader take the PostScript section.
    const PictavoTest::Pnm seen = render(eps, Irs::RGB);
    // Clipped, the right half of the page stays white paper, so the largest difference is the full
    // 255. It is not 256, so the page still has the size of the whole image.
    EXPECT_EQ(maxDifference(EpsTest::samples(src, Irs::RGB), seen.bytes), clip ? 255 : 0);
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(eps.c_str()), IgcFileRaw::ModeRead);
    IgcFfEpsReader r(f.get(), nullptr);
    EXPECT_TRUE(IgcBagValueOr<bool>(r.bag(), IgcKey_EpsHasTiffPreview::id(), false));
    // Our reader gives back all pixels, also those outside the clip path.
    EXPECT_EQ(EpsTest::samples(EpsTest::readAll(r), Irs::RGB), EpsTest::samples(src, Irs::RGB));
  }
}

TEST_F(IgcFfEpsPeerTest, WithoutColorimageGhostscriptDrawsTheGrayFallback) {
  // An interpreter without colorimage: "where" finds no such operator.
  const std::string hide = "-c \"/where { dup /colorimage eq { pop false } { //where exec } ifelse } bind def\" -f ";
  int n = 0;
  for (Irs::PixelTypeId type : {Irs::RGB, Irs::CMYK}) {
    for (int encoding : {1, 2}) {
      for (bool photoshop : {false, true}) {
        SCOPED_TRACE(std::to_string(type) + " encoding " + std::to_string(encoding) + (photoshop ? " planar" : ""));
        const IrsRas src = EpsTest::patterned(type, 21, 9);
        IgcSmartPointer<IgcBag> o = EpsTest::options(src, encoding);
        o->put(new IgcBagItem_bool(IgcKey_EpsWriteLikePhotoshop::id(), photoshop));
        const std::string eps = dir_.file("f" + std::to_string(n++) + ".eps");
        EpsTest::write(eps, src, o.get(), 4);
        // On the RGB device, as gray images render exactly there.
        const std::string ppm = eps + ".ppm";
        run("gs -q -dNOPAUSE -dBATCH -dEPSCrop -sDEVICE=ppmraw -r72 -sOutputFile=" + ppm + " " + hide + eps);
        PictavoTest::Pnm seen = PictavoTest::readPnm(ppm);
        // Keeps one of three equal samples in place. The read position 3 x i is never behind the
        // write position i, so no sample is overwritten before it is used.
        for (std::size_t i = 0; i < seen.bytes.size() / 3; ++i) seen.bytes[i] = seen.bytes[3 * i];
        seen.bytes.resize(seen.bytes.size() / 3);
        ASSERT_EQ(seen.width, 21);
        ASSERT_EQ(seen.height, 9);
        std::vector<unsigned char> want;
        if (photoshop) {
          want = EpsTest::samples(src, Irs::BW);  // the gray plane, as the engine converts
        } else {
          const std::vector<unsigned char> s = EpsTest::samples(src, type);
          for (std::size_t i = 0; i < s.size(); i += type == Irs::RGB ? 3 : 4) {
            if (type == Irs::RGB) {
              // The weights add up to 1 and the fraction is cut off: 200, 100, 50 gives 60 + 59 +
              // 5.5 = 124.5, stored as 124.
              want.push_back(static_cast<unsigned char>(0.3 * s[i] + 0.59 * s[i + 1] + 0.11 * s[i + 2]));
            } else {
              // Black is added in full to the weighted colour inks, and the sum is capped at 255:
              // inks of 100, 100, 100 and 50 make 150 and gray 105, while a black of 200 would
              // make 300 and gives 0.
              const double ink = 0.3 * s[i] + 0.59 * s[i + 1] + 0.11 * s[i + 2] + s[i + 3];
              want.push_back(static_cast<unsigned char>(255 - std::min(255.0, ink)));
            }
          }
        }
        // The prolog's arithmetic is the interpreter's single precision.
        EXPECT_LE(maxDifference(want, seen.bytes), photoshop ? 0 : 1);
      }
    }
  }
}
