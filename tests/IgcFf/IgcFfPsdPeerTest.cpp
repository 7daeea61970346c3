// PSD files that ImageMagick writes read to exactly the samples it reads
// from them itself (its raw "gray:", "rgb:", "rgba:", "cmyk:" forms).

#include <gtest/gtest.h>

#include <string>

#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfPsd.h"
#include "IgcFf/PsdRasters.h"
#include "Irs/IrsBufAccess.h"
#include "TestFiles.h"

namespace {

const std::string kConvert = "/usr/bin/convert-im6.q16";

std::string run(const std::string& command) {
  std::string out;
  EXPECT_EQ(PictavoTest::runCommand(command, &out), 0) << command << "\n" << out;
  return out;
}

// The raster's samples in the peer's raw order: the file's colour channels
// in file order (red, green, blue for the RGB group), then alpha; 16-bit
// samples little-endian.
template <class T>
std::string rawOf(const IrsRas& ras, bool rgbReversed, bool alpha) {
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
      for (int c = 0; c < colour; ++c)
        put(acc.ptr()[y * acc.rowInc() + x * acc.pixelInc() + (rgbReversed ? colour - 1 - c : c)]);
      if (alpha) put(alp.ptr()[y * alp.rowInc() + x * alp.pixelInc()]);
    }
  return out;
}

struct Case {
  const char* name;
  const char* make;    // convert arguments that draw the 64 x 48 image
  int depth;           // 8 or 16
  const char* raw;     // the peer's raw form of the samples
  bool alpha;
  Irs::PixelTypeId type;
};

// A plasma picture (different in every pixel); with alpha, its own gray
// copy as the alpha channel.
#define IMG "-seed 7 -size 64x48 plasma:"
#define WITH_ALPHA " \\( +clone -colorspace Gray -level 0,60% \\) -alpha off -compose CopyOpacity -composite"
const Case kCases[] = {
    {"gray8", IMG " -colorspace Gray", 8, "gray", false, Irs::BW},
    {"gray16", IMG " -colorspace Gray", 16, "gray", false, Irs::BW16},
    {"rgb8", IMG, 8, "rgb", false, Irs::BGR},
    {"rgb16", IMG, 16, "rgb", false, Irs::RGB16},
    {"rgba8", IMG WITH_ALPHA, 8, "rgba", true, Irs::BGR},
    {"rgba16", IMG WITH_ALPHA, 16, "rgba", true, Irs::RGB16},
    {"cmyk8", IMG " -colorspace CMYK", 8, "cmyk", false, Irs::CMYK},
    {"cmyk16", IMG " -colorspace CMYK", 16, "cmyk", false, Irs::CMYK16},
    {"cmyka8", IMG WITH_ALPHA " -colorspace CMYK", 8, "cmyka", true, Irs::CMYK},
};

}  // namespace

TEST(IgcFfPsdPeer, FilesThePeerWritesReadToItsOwnSamples) {
  PictavoTest::TempDir dir;
  for (const Case& c : kCases)
    for (const char* compress : {"None", "RLE"}) {
      SCOPED_TRACE(std::string(c.name) + " " + compress);
      const std::string psd = dir.file(std::string(c.name) + compress + ".psd");
      run(kConvert + " " + c.make + " -depth " + std::to_string(c.depth) + " -compress " + compress + " -units PixelsPerInch -density 150 " + psd);
      const std::string want = PictavoTest::readFile(
          (run(kConvert + " " + psd + "[0] -depth " + std::to_string(c.depth) + " -endian LSB " + c.raw + ":" +
               dir.file("out.raw")),
           dir.file("out.raw")));

      IgcSmartPointer<IgcFileRaw> file = IgcFileRaw::open(IgcPathName(psd.c_str()), IgcFileRaw::ModeRead);
      IgcFfPsd psdCodec;
      psdCodec.open(file.get(), nullptr);
      EXPECT_EQ(psdCodec.pixelType(), IrsPixelType(c.type));
      EXPECT_EQ(psdCodec.hasAlpha(), c.alpha);
      EXPECT_EQ(psdCodec.isCompressed(), std::string(compress) == "RLE");
      EXPECT_EQ(psdCodec.dim(), IgcXY(64, 48));
      EXPECT_NEAR(psdCodec.dpi().x, 150, 1.0 / 65536) << "the resolution resource";
      EXPECT_NEAR(psdCodec.dpi().y, 150, 1.0 / 65536);
      EXPECT_EQ(IgcFfImageProps::fileFormat(psdCodec.bag()), 13);
      // Two bands: rows split unevenly, the second asking past the end.
      IrsRas top = psdCodec.readRows(0, 17), rest = psdCodec.readRows(17, 100);
      ASSERT_EQ(rest.rect(), IgcRect(0, 17, 64, 48));
      ASSERT_EQ(top.hasAlpha(), c.alpha);
      const bool reversed = c.type == Irs::BGR;
      const std::string got = c.depth == 8 ? rawOf<unsigned char>(top, reversed, c.alpha) +
                                                 rawOf<unsigned char>(rest, reversed, c.alpha)
                                           : rawOf<unsigned short>(top, reversed, c.alpha) +
                                                 rawOf<unsigned short>(rest, reversed, c.alpha);
      ASSERT_EQ(got.size(), want.size());
      if (!c.alpha || std::string(c.raw) == "cmyka") {
        EXPECT_TRUE(got == want) << "samples differ";
        continue;
      }
      // With alpha, the peer treats the stored RGB colour of a translucent
      // pixel as matted and changes it as it reads, while the codec gives
      // the stored samples: alpha must be equal everywhere, colour where
      // the pixel is opaque.
      const int bytes = c.depth / 8, stride = 4 * bytes;
      const unsigned full = c.depth == 8 ? 255 : 65535;
      auto sample = [&](const std::string& s, std::size_t at) {
        return bytes == 1 ? unsigned{static_cast<unsigned char>(s[at])}
                          : unsigned{static_cast<unsigned char>(s[at])} | (unsigned{static_cast<unsigned char>(s[at + 1])} << 8);
      };
      int bad = 0, opaque = 0;
      for (std::size_t px = 0; px < got.size(); px += stride) {
        const unsigned a = sample(want, px + 3 * bytes);
        if (sample(got, px + 3 * bytes) != a) ++bad;
        if (a != full) continue;
        ++opaque;
        for (int k = 0; k < 3; ++k)
          if (sample(got, px + k * bytes) != sample(want, px + k * bytes)) ++bad;
      }
      EXPECT_GT(opaque, 64 * 48 / 4);
      EXPECT_EQ(bad, 0);
    }
}

TEST(IgcFfPsdPeer, FilesWeWriteReadInThePeerToTheSamplesWritten) {
  PictavoTest::TempDir dir;
  struct W {
    Irs::PixelTypeId type;
    const char* raw;
    bool alpha;
  };
  for (W c : {W{Irs::BW, "gray", false}, W{Irs::BW16, "gray", false}, W{Irs::RGB, "rgb", false},
              W{Irs::RGB16, "rgb", false}, W{Irs::CMYK, "cmyk", false}, W{Irs::CMYK16, "cmyk", false},
              W{Irs::RGB, "rgb", true}, W{Irs::CMYK16, "cmyk", true}}) {
    const IrsPixelType type(c.type);
    SCOPED_TRACE(std::string(type.name()) + " " + c.raw);
    const bool sixteen = type.dataType() == IgcDtBit16Id;
    IrsRas src = sixteen ? PsdTest::patterned<unsigned short>(c.type, 64, 48, c.alpha)
                         : PsdTest::patterned<unsigned char>(c.type, 64, 48, c.alpha);
    const std::string psd = dir.file(std::string("w") + type.name() + c.raw + ".psd");
    {
      IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(psd.c_str()), IgcFileRaw::ModeCreate);
      IgcFfPsd w;
      w.create(f.get(), IgcXY(64, 48), type, IgcFXY(72, 72), c.alpha);
      w.writeRows(src);
    }
    const std::string out = dir.file("back.raw");
    run(kConvert + " " + psd + "[0] -depth " + (sixteen ? "16" : "8") + " -endian LSB " + c.raw + ":" + out);
    // The peer takes an extra channel as transparency only when a layer
    // section says so; a file we write has none, so it reads the colour
    // (the alpha channel is checked by our own reader's round trip).
    const std::string want = sixteen ? rawOf<unsigned short>(src, false, false) : rawOf<unsigned char>(src, false, false);
    const std::string got = PictavoTest::readFile(out);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "samples differ";
  }
}
