// GIF files that pamtogif and ImageMagick write read to exactly the samples
// ImageMagick reads from them; files we write read in giftopnm and
// ImageMagick to the samples written.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfGifCompressor.h"
#include "IgcFf/IgcFfGifDecompressor.h"
#include "Irs/IrsBufAccess.h"
#include "TestFiles.h"

namespace {

// kImg is built from this string during static initialisation, so this definition has to stay
// above it.
const std::string kConvert = "/usr/bin/convert-im6.q16";

// A failing command is recorded with its output but does not stop the test, so later checks may
// fail as a consequence.
std::string run(const std::string& command) {
  std::string out;
  EXPECT_EQ(PictavoTest::runCommand(command, &out), 0) << command << "\n" << out;
  return out;
}

// Red, green, blue (then alpha when asked) of every pixel.
std::string rgbOf(const IrsRas& strip, bool alpha) {
  // Converting first turns palette indices into colours, so strips of different pixel types yield
  // the same three-byte layout that the peers' output has.
  IrsRas rgb = strip.converted(IrsPixelType(Irs::RGB));
  IrsBufReadAccess<unsigned char> acc;
  acc.openWhole(rgb);
  IrsBufAlphaReadAccess<unsigned char> alp;
  if (alpha) alp.openWhole(rgb);
  std::string out;
  const IgcRect r = rgb.rect();
  for (int y = 0; y < r.y1 - r.y0; ++y)
    for (int x = 0; x < r.x1 - r.x0; ++x) {
      // Offsets are relative to the strip's first pixel, not to the picture. Rows are stepped by
      // rowInc, as they need not be packed tightly.
      for (int k = 0; k < 3; ++k) out.push_back(static_cast<char>(acc.ptr()[y * acc.rowInc() + x * acc.pixelInc() + k]));
      if (alpha) out.push_back(static_cast<char>(alp.ptr()[y * alp.rowInc() + x * alp.pixelInc()]));
    }
  return out;
}

std::string readAll(IgcFfGifDecompressor& d, bool alpha) {
  std::string got;
  // y advances only to the end of the strip just returned, so the loop relies on readRows giving
  // at least one row. With 57 rows and 10 per call the strips are 0 to 10, 10 to 20 and so on, the
  // last being 50 to 57.
  for (int y = 0; y < d.dim().y;) {
    IrsRas r = d.readRows();
    EXPECT_EQ(r.rect().y0, y);
    got += rgbOf(r, alpha);
    y = r.rect().y1;
  }
  return got;
}

// The samples of a P6 file: behind the magic, three numbers and one white
// space.
std::string pnmBody(const std::string& pnm) {
  std::size_t at = 2;
  for (int fields = 0; fields < 3; ++fields) {
    while (at < pnm.size() && isspace(static_cast<unsigned char>(pnm[at]))) ++at;
    while (at < pnm.size() && isdigit(static_cast<unsigned char>(pnm[at]))) ++at;
  }
  // Exactly one byte is skipped after the third number, because a sample may itself have the value
  // of a white space. For "P6\n83 57\n255\n" the scan stops at 12 and the samples begin at 13. The
  // min keeps substr from throwing on output that is cut short, giving an empty body.
  return pnm.substr(std::min(at + 1, pnm.size()));
}

// A plasma picture of 83 x 57 brought to a palette.
const std::string kImg = kConvert + " -seed 5 -size 83x57 plasma: ";
// alpha and interlaced are what the decoder must report for the file, and they also choose how the
// tests read, compare and write it.
struct Case {
  std::string name;
  std::string make;  // a shell command writing the file named last
  bool alpha, interlaced;
};
std::vector<Case> cases(const std::string& out) {
  // The inner command makes the same picture again, thanks to the fixed seed, and prints the
  // colour at (3,3), so the transparent colour does occur in the image. The -colors value must
  // match the outer command's, here 100, or the palettes could differ.
  const std::string transparent = " -transparent \"$(" + kImg + "-colors 100 -format '%[pixel:p{3,3}]' info:)\" ";
  return {
      {"pamtogif", kImg + "-colors 200 ppm:- | pamtogif > " + out, false, false},
      {"pamtogif interlaced", kImg + "-colors 60 ppm:- | pamtogif -interlace > " + out, false, true},
      {"pamtogif transparent",
       kImg + "-colors 30 ppm:- | pamtogif -transparent \"$(" + kImg + "-colors 30 -format '%[hex:p{3,3}]' info:| sed 's/^/#/')\" > " + out,
       true, false},
      {"imagemagick", kImg + "-colors 256 GIF:" + out, false, false},
      {"imagemagick interlaced", kImg + "-colors 17 -interlace GIF GIF:" + out, false, true},
      {"imagemagick transparent", kImg + "-colors 100" + transparent + "GIF:" + out, true, false},
      {"imagemagick two colours", kImg + "-colors 2 GIF:" + out, false, false},
  };
}

}  // namespace

TEST(IgcFfGifPeer, FilesThePeersWriteReadToImageMagicksSamples) {
  PictavoTest::TempDir dir;
  const std::string gif = dir.file("in.gif");
  for (const Case& c : cases(gif)) {
    SCOPED_TRACE(c.name);
    run("(" + c.make + ")");
    const std::string raw = dir.file("out.raw");
    // "[0]" selects the first frame. The raw format has to match rgbOf: four bytes a pixel with
    // alpha, three without.
    run(kConvert + " " + gif + "[0] -depth 8 " + (c.alpha ? "rgba:" : "rgb:") + raw);
    const std::string want = PictavoTest::readFile(raw);
    IgcSmartPointer<IgcFileRaw> file = IgcFileRaw::open(IgcPathName(gif.c_str()), IgcFileRaw::ModeRead);
    ASSERT_TRUE(IgcFfGif::detect(file.get()));
    IgcFfGifDecompressor d(file.get(), nullptr);
    EXPECT_EQ(d.hasAlpha(), c.alpha);
    EXPECT_EQ(d.doInterlace(), c.interlaced);
    EXPECT_EQ(d.dim(), IgcXY(83, 57));
    // Interlaced files store their rows out of order, so the whole picture is asked for in one
    // call; other files are read in strips of 10 to cover the joins between calls.
    d.setRowsPerCall(c.interlaced ? 57 : 10);
    const std::string got = readAll(d, c.alpha);
    // The loop below indexes both strings by the same offset, so unequal sizes must end the test
    // here.
    ASSERT_EQ(got.size(), want.size());
    if (!c.alpha) {
      EXPECT_TRUE(got == want) << "samples differ";
      continue;
    }
    // The peer may give a transparent pixel another colour: alpha must be
    // equal everywhere, colour where the pixel is opaque.
    int bad = 0, clear = 0;
    for (std::size_t i = 0; i < got.size(); i += 4) {
      if (got[i + 3] != want[i + 3]) ++bad;
      if (static_cast<unsigned char>(want[i + 3]) == 0) {
        ++clear;
        continue;
      }
      if (got.compare(i, 3, want, i, 3) != 0) ++bad;
    }
    // Without at least one transparent pixel the alpha comparison would prove nothing.
    EXPECT_GT(clear, 0);
    EXPECT_EQ(bad, 0);
  }
}

TEST(IgcFfGifPeer, FilesWeWriteReadInGiftopnmAndImageMagickToTheSamplesWritten) {
  PictavoTest::TempDir dir;
  const std::string src = dir.file("src.gif");
  for (const Case& c : cases(src)) {
    SCOPED_TRACE(c.name);
    run("(" + c.make + ")");
    IgcSmartPointer<IgcFileRaw> file = IgcFileRaw::open(IgcPathName(src.c_str()), IgcFileRaw::ModeRead);
    IgcFfGifDecompressor reader(file.get(), nullptr);
    reader.setRowsPerCall(57);
    IrsRas image = reader.readRows();
    // Alpha is left out because the peers' output compared with this carries three samples a
    // pixel; transparency has its own check at the end.
    const std::string want = rgbOf(image, false);

    const std::string ours = dir.file("ours.gif");
    {
      IgcSmartPointer<IgcFileRaw> w = IgcFileRaw::open(IgcPathName(ours.c_str()), IgcFileRaw::ModeCreate);
      IgcSmartPointer<IgcBag> o = IgcBag::create();
      o->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), reader.pixelType()));
      o->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), reader.dim()));
      o->put(new IgcBagItem_IrsRas(IgcKey_ImageColorMap::id(), IgcFfImageProps::colorMap(reader.bag())));
      o->put(new IgcBagItem_bool(IgcKey_ImageDoInterlace::id(), c.interlaced));
      o->put(new IgcBagItem_int(IgcKey_ImageTransIndex::id(), reader.transIndex()));
      IgcFfGifCompressor writer(w.get(), o.get());
      // An interlaced picture is handed over in one piece. Otherwise the second strip starts at
      // row 20, where the first one ended, so compression has to carry on across two calls. The
      // trailer follows the last row.
      if (c.interlaced) {
        writer.writeRows(image);
      } else {
        writer.writeRows(IrsRas(image, IgcRect(0, 0, 83, 20)));
        writer.writeRows(IrsRas(image, IgcRect(0, 20, 83, 57)));
      }
      writer.writeTrailer();
    }
    const std::string ppm = dir.file("ours.ppm");
    run("giftopnm " + ours + " > " + ppm);
    const std::string fromGiftopnm = pnmBody(PictavoTest::readFile(ppm));
    ASSERT_EQ(fromGiftopnm.size(), want.size());
    EXPECT_TRUE(fromGiftopnm == want) << "giftopnm's samples differ";
    const std::string raw = dir.file("ours.raw");
    run(kConvert + " " + ours + " -depth 8 rgb:" + raw);
    EXPECT_TRUE(PictavoTest::readFile(raw) == want) << "ImageMagick's samples differ";
    if (c.alpha) {
      // The transparent index travels: ImageMagick's alpha is 0 exactly
      // where the source's was.
      run(kConvert + " " + ours + " -alpha extract -depth 8 gray:" + raw);
      // The next command writes to the same raw file, so our alpha has to be read into memory
      // first.
      const std::string oursAlpha = PictavoTest::readFile(raw);
      run(kConvert + " " + src + " -alpha extract -depth 8 gray:" + raw);
      EXPECT_TRUE(PictavoTest::readFile(raw) == oursAlpha) << "alpha differs";
    }
  }
}
