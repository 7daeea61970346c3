// PNG files that ImageMagick writes read to exactly the samples it reads from
// them itself; files we write read in pngtopam to the samples written.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfPng.h"
#include "Irs/IrsBufAccess.h"
#include "TestFiles.h"

namespace {

const std::string kConvert = "/usr/bin/convert-im6.q16";

std::string run(const std::string& command) {
  std::string out;
  EXPECT_EQ(PictavoTest::runCommand(command, &out), 0) << command << "\n" << out;
  return out;
}

// The raster's samples as the peer's raw forms lay them out: colour, then
// alpha when asked; 16-bit samples little-endian.
template <class T>
std::string rawOf(const IrsRas& ras, bool alpha) {
  const int colour = ras.pixelType().numColorComponents();
  IrsBufReadAccess<T> acc;
  acc.openWhole(ras);
  IrsBufAlphaReadAccess<T> alp;
  if (alpha) alp.openWhole(ras);
  std::string out;
  auto put = [&](T v) {
    for (unsigned k = 0; k < sizeof(T); ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
  };
  const IgcRect r = ras.rect();
  for (int y = 0; y < r.y1 - r.y0; ++y)
    for (int x = 0; x < r.x1 - r.x0; ++x) {
      for (int c = 0; c < colour; ++c) put(acc.ptr()[y * acc.rowInc() + x * acc.pixelInc() + c]);
      if (alpha) put(alp.ptr()[y * alp.rowInc() + x * alp.pixelInc()]);
    }
  return out;
}

std::string readAll(IgcFfPng& png) {
  const bool sixteen = png.pixelType().dataType() == IgcDtBit16Id;
  const bool alpha = png.hasAlpha();
  std::string got;
  for (int y = 0; y < png.dim().y;) {
    IrsRas r = png.readRows();
    EXPECT_EQ(r.rect().y0, y);
    got += sixteen ? rawOf<unsigned short>(r, alpha) : rawOf<unsigned char>(r, alpha);
    y = r.rect().y1;
  }
  return got;
}

// A plasma picture (different in every pixel), 61 x 47 so that no row is a
// whole number of bytes at 1, 2 or 4 bits; "A" adds a gray copy as alpha,
// "B" makes a third of it fully transparent and the rest opaque.
#define IMG "-seed 7 -size 61x47 plasma: "
#define ALPHA "\\( +clone -colorspace Gray -level 0,60% \\) -alpha off -compose CopyOpacity -composite "
#define BINARY "\\( +clone -colorspace Gray -threshold 33% \\) -alpha off -compose CopyOpacity -composite "
struct Case {
  const char* name;
  const char* make;  // convert arguments before the output file
  Irs::PixelTypeId type;
  bool alpha;
  const char* raw;  // the peer's raw form
  int depth;
};
const Case kCases[] = {
    {"png8", IMG "-colors 200", Irs::RGB, false, "rgb", 8},
    {"png8trns", IMG BINARY "-colors 100", Irs::RGB, true, "rgba", 8},
    {"png24", IMG, Irs::RGB, false, "rgb", 8},
    {"png32", IMG ALPHA, Irs::RGB, true, "rgba", 8},
    {"png48", IMG "-depth 16", Irs::RGB16, false, "rgb", 16},
    {"png64", IMG ALPHA "-depth 16", Irs::RGB16, true, "rgba", 16},
    {"gray1", IMG "-colorspace Gray -threshold 50% -define png:bit-depth=1 -define png:color-type=0", Irs::BW, false,
     "gray", 8},
    {"gray2", IMG "-colorspace Gray -depth 2 -define png:bit-depth=2 -define png:color-type=0", Irs::BW, false, "gray", 8},
    {"gray4", IMG "-colorspace Gray -depth 4 -define png:bit-depth=4 -define png:color-type=0", Irs::BW, false, "gray", 8},
    {"gray8", IMG "-colorspace Gray -depth 8 -define png:color-type=0", Irs::BW, false, "gray", 8},
    {"gray16", IMG "-colorspace Gray -depth 16 -define png:color-type=0", Irs::BW16, false, "gray", 16},
    {"interlaced", IMG ALPHA "-interlace PNG", Irs::RGB, true, "rgba", 8},
    {"interlaced16", IMG "-depth 16 -interlace PNG", Irs::RGB16, false, "rgb", 16},
};
const char* prefixOf(const Case& c) {
  const std::string n = c.name;
  if (n == "png8" || n == "png8trns") return "PNG8:";
  if (n == "png24") return "PNG24:";
  if (n == "png32" || n == "interlaced") return "PNG32:";
  if (n == "png48" || n == "interlaced16") return "PNG48:";
  if (n == "png64") return "PNG64:";
  return "PNG:";
}

// The samples of a P5 or P6 file (behind the magic, three numbers and one
// white space), or of a P4 file widened to 8-bit gray (1 black, 0 white),
// which pngtopam -alpha writes for an opaque palette file.
std::string pnmBody(const std::string& pnm) {
  const bool bits = pnm.compare(0, 2, "P4") == 0;
  std::size_t at = 2;
  int numbers[3] = {};
  for (int fields = 0; fields < (bits ? 2 : 3); ++fields) {
    while (at < pnm.size() && isspace(static_cast<unsigned char>(pnm[at]))) ++at;
    while (at < pnm.size() && isdigit(static_cast<unsigned char>(pnm[at]))) numbers[fields] = numbers[fields] * 10 + (pnm[at++] - '0');
  }
  const std::string body = pnm.substr(std::min(at + 1, pnm.size()));
  if (!bits) return body;
  std::string gray;
  const int w = numbers[0], h = numbers[1], rowBytes = (w + 7) / 8;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y * rowBytes + x / 8);
      const bool black = i < body.size() && ((static_cast<unsigned char>(body[i]) >> (7 - x % 8)) & 1);
      gray.push_back(static_cast<char>(black ? 0 : 255));
    }
  return gray;
}

}  // namespace

TEST(IgcFfPngPeer, FilesThePeerWritesReadToItsOwnSamples) {
  PictavoTest::TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string png = dir.file(std::string(c.name) + ".png");
    run(kConvert + " " + c.make + " " + prefixOf(c) + png);
    const std::string out = dir.file("out.raw");
    run(kConvert + " " + png + " -depth " + std::to_string(c.depth) + " -endian LSB " + c.raw + ":" + out);
    const std::string want = PictavoTest::readFile(out);

    IgcSmartPointer<IgcFileRaw> file = IgcFileRaw::open(IgcPathName(png.c_str()), IgcFileRaw::ModeRead);
    ASSERT_TRUE(IgcFfPng::detect(file.get()));
    IgcFfPng codec;
    codec.openRead(file.get(), nullptr);
    EXPECT_EQ(codec.pixelType(), IrsPixelType(c.type));
    EXPECT_EQ(codec.hasAlpha(), c.alpha);
    EXPECT_EQ(codec.dim(), IgcXY(61, 47));
    EXPECT_EQ(codec.doInterlace(), std::string(c.name).rfind("interlaced", 0) == 0);
    EXPECT_EQ(IgcFfImageProps::fileFormat(codec.bag()), 12);
    codec.setRowsPerCall(20);
    const std::string got = readAll(codec);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "samples differ";
  }
}

TEST(IgcFfPngPeer, FilesWeWriteReadInPngtopamToTheSamplesWritten) {
  PictavoTest::TempDir dir;
  // Each peer file read by our reader, written by our writer, read by
  // pngtopam -alpha (PAM with alpha) and compared with the peer's own
  // raw samples of the source.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string src = dir.file("src.png");
    run(kConvert + " " + c.make + " " + prefixOf(c) + src);
    IgcSmartPointer<IgcFileRaw> file = IgcFileRaw::open(IgcPathName(src.c_str()), IgcFileRaw::ModeRead);
    IgcFfPng reader;
    reader.openRead(file.get(), nullptr);
    reader.setRowsPerCall(47);
    IrsRas image = reader.readRows();

    const std::string ours = dir.file("ours.png");
    {
      IgcSmartPointer<IgcFileRaw> w = IgcFileRaw::open(IgcPathName(ours.c_str()), IgcFileRaw::ModeCreate);
      IgcSmartPointer<IgcBag> o = IgcBag::create();
      o->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), reader.pixelType()));
      o->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), reader.dim()));
      o->put(new IgcBagItem_bool(IgcKey_ImageDoAlpha::id(), c.alpha));
      // A palette file is written as one, with its transparent index.
      const IrsRas map = IgcFfImageProps::colorMap(reader.bag());
      if (!map.isEmpty()) {
        o->put(new IgcBagItem_IrsRas(IgcKey_ImageColorMap::id(), map));
        o->put(new IgcBagItem_int(IgcKey_ImageTransIndex::id(), reader.transIndex()));
      }
      IgcFfPng writer;
      writer.openWrite(w.get(), o.get());
      writer.writeRows(IrsRas(image, IgcRect(0, 0, 61, 30)));
      writer.writeRows(IrsRas(image, IgcRect(0, 30, 61, 47)));
      writer.writeEnd();
      if (!map.isEmpty()) {
        EXPECT_EQ(PictavoTest::readFile(ours).substr(25, 1), "\x03") << "colour type 3";
      }
    }
    // pngtopam -alpha gives the alpha plane alone, as PGM (opaque without
    // alpha); pngtopam alone the colour. Both big-endian.
    const std::string alphaPgm = dir.file("ours.pgm"), pnm = dir.file("ours.pnm");
    run("pngtopam -alpha " + ours + " > " + alphaPgm);
    run("pngtopam " + ours + " > " + pnm);
    const std::string got = pnmBody(PictavoTest::readFile(alphaPgm));
    const std::string colour = pnmBody(PictavoTest::readFile(pnm));
    const std::string alphaPlane = dir.file("alpha.raw");
    run(kConvert + " " + src + " -alpha extract -depth " + std::to_string(c.depth) + " -endian MSB gray:" + alphaPlane);
    const std::string wantAlpha = PictavoTest::readFile(alphaPlane);
    ASSERT_EQ(got.size(), wantAlpha.size());
    EXPECT_TRUE(got == wantAlpha) << "alpha differs";
    const std::string wantRaw = dir.file("colour.raw");
    const std::string form = IrsPixelType(c.type).numColorComponents() == 1 ? "gray" : "rgb";
    run(kConvert + " " + src + " -alpha off -depth " + std::to_string(c.depth) + " -endian MSB " + form + ":" + wantRaw);
    const std::string wantColour = PictavoTest::readFile(wantRaw);
    ASSERT_EQ(colour.size(), wantColour.size());
    EXPECT_TRUE(colour == wantColour) << "colour differs";
  }
}
