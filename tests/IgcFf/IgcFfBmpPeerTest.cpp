// BMP files that netpbm and ImageMagick write read to the samples those
// peers read from them; files we write read back equal in both.

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "IgcFf/IgcFfBmp.h"
#include "IgcFf/RasterCodecTest.h"

namespace {

using RasterTest::kConvert;
using RasterTest::run;

std::string readOurs(const std::string& path) { return RasterTest::readBands<IgcFfBmp>(path); }

// The samples ImageMagick reads with the low bits of each 5- or 6-bit field
// cleared, as the codec gives them.
std::string masked(std::string s, unsigned green) {
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(s[i] & (i % 3 == 1 ? green : 0xF8));
  return s;
}

// A 4-bit RLE file of the 16-colour picture: each row as runs of one or two
// alternating indices and a literal, then end of line; end of bitmap.
std::string rle4Of(const std::string& bmp4) {
  const auto u32 = [&](std::size_t at) {
    return std::uint32_t(static_cast<unsigned char>(bmp4[at])) | std::uint32_t(static_cast<unsigned char>(bmp4[at + 1])) << 8 |
           std::uint32_t(static_cast<unsigned char>(bmp4[at + 2])) << 16 | std::uint32_t(static_cast<unsigned char>(bmp4[at + 3])) << 24;
  };
  const std::uint32_t off = u32(10), w = u32(18), h = u32(22), rowBytes = (w * 4 + 31) / 32 * 4;
  std::string codes;
  for (std::uint32_t y = 0; y < h; ++y) {
    auto nib = [&](std::uint32_t x) {
      const unsigned char b = static_cast<unsigned char>(bmp4[off + y * rowBytes + x / 2]);
      return x % 2 ? b & 15 : b >> 4;
    };
    std::uint32_t x = 0;
    // The first 4 pixels as a literal (padded to a word), the rest as runs
    // of the pixel with its neighbour.
    const std::uint32_t lit = std::min<std::uint32_t>(4, w);
    if (lit >= 3) {
      codes += {0, static_cast<char>(lit)};
      for (std::uint32_t i = 0; i < lit; i += 2) codes.push_back(static_cast<char>(nib(i) << 4 | (i + 1 < lit ? nib(i + 1) : 0)));
      if (codes.size() % 2) codes.push_back(0);
      x = lit;
    }
    for (; x < w; x += 2) {
      const unsigned n = x + 1 < w ? 2 : 1;
      codes += {static_cast<char>(n), static_cast<char>(nib(x) << 4 | (n == 2 ? nib(x + 1) : 0))};
    }
    codes += {0, 0};
  }
  codes += {0, 1};
  std::string out = bmp4.substr(0, off) + codes;
  out[30] = 2;  // compression RLE4
  out.replace(2, 4, RasterTest::le32(out.size()));
  out.replace(34, 4, RasterTest::le32(codes.size()));
  return out;
}

// The same 24-bit file stored top-down: rows reversed, height negated.
std::string topDownOf(const std::string& bmp24) {
  const auto u32 = [&](std::size_t at) {
    return std::uint32_t(static_cast<unsigned char>(bmp24[at])) | std::uint32_t(static_cast<unsigned char>(bmp24[at + 1])) << 8 |
           std::uint32_t(static_cast<unsigned char>(bmp24[at + 2])) << 16 | std::uint32_t(static_cast<unsigned char>(bmp24[at + 3])) << 24;
  };
  const std::uint32_t off = u32(10), w = u32(18), h = u32(22), rowBytes = (w * 24 + 31) / 32 * 4;
  std::string out = bmp24.substr(0, off);
  for (std::uint32_t y = h; y-- > 0;) out += bmp24.substr(off + y * rowBytes, rowBytes);
  out.replace(22, 4, RasterTest::le32(static_cast<std::uint32_t>(-static_cast<std::int32_t>(h))));
  return out;
}

}  // namespace

TEST(IgcFfBmpPeer, FilesThePeersWriteReadToTheirOwnSamples) {
  PictavoTest::TempDir dir;
  const std::string src = dir.file("p.ppm"), q16 = dir.file("q16.ppm"), q2 = dir.file("q2.ppm");
  run(kConvert + " -seed 7 -size 37x23 plasma: " + src);
  run("pnmquant 16 " + src + " > " + q16);
  run("pnmquant 2 " + src + " > " + q2);
  struct Case {
    const char* name;
    std::string make;  // writes $out
    unsigned green = 0;  // 16-bit fields: the mask of green's stored bits (red and blue keep 0xF8)
    bool netpbm = true;  // bmptopnm reads it too
  };
  const std::string ppmtobmp = "ppmtobmp ";
  const Case cases[] = {
      {"ppmtobmp 1", ppmtobmp + "-bpp 1 " + q2 + " > $out"},
      {"ppmtobmp 4", ppmtobmp + "-bpp 4 " + q16 + " > $out"},
      {"ppmtobmp 8", "pnmquant 200 " + src + " | " + ppmtobmp + "-bpp 8 > $out"},
      {"ppmtobmp 24", ppmtobmp + "-bpp 24 " + src + " > $out"},
      {"ppmtobmp os2 8", "pnmquant 100 " + src + " | " + ppmtobmp + "-os2 -bpp 8 > $out"},
      {"convert BMP2", kConvert + " " + src + " BMP2:$out"},
      {"convert BMP2 palette", kConvert + " " + q16 + " -type Palette BMP2:$out"},
      {"convert BMP3", kConvert + " " + src + " BMP3:$out"},
      // Its rows are coded up to the next multiple of 4 pixels, which
      // bmptopnm refuses ("Too many pixels in encoded mode").
      {"convert BMP3 rle8", kConvert + " " + src + " -colors 200 -compress RLE BMP3:$out", 0, false},
      {"convert BMP3 palette 4", kConvert + " " + q16 + " -type Palette BMP3:$out"},
      {"convert BMP 32 bit fields", kConvert + " " + src + " -alpha on BMP:$out"},
      {"convert 565", kConvert + " " + src + " -define bmp:subtype=RGB565 BMP:$out", 0xFC},
      {"convert 555", kConvert + " " + src + " -define bmp:subtype=RGB555 BMP:$out", 0xF8},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir.file("c" + std::to_string(n++) + ".bmp");
    std::string cmd = c.make;
    cmd.replace(cmd.find("$out"), 4, out);
    run(cmd);
    const std::string want = RasterTest::peerRgb(out, dir.path().string());
    const std::string got = readOurs(out);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == (c.green ? masked(want, c.green) : want)) << RasterTest::firstDiff(got, want);
    if (!c.green && c.netpbm) {
      EXPECT_TRUE(got == RasterTest::netpbmRgb("bmptopnm", out)) << "bmptopnm differs";
    }
  }
  // RLE4 and top-down rows: made from peer files, read by the peer.
  run(ppmtobmp + "-bpp 4 " + q16 + " > " + dir.file("f4.bmp"));
  run(ppmtobmp + "-bpp 24 " + src + " > " + dir.file("f24.bmp"));
  PictavoTest::writeFile(dir.file("rle4.bmp"), rle4Of(PictavoTest::readFile(dir.file("f4.bmp"))));
  PictavoTest::writeFile(dir.file("down.bmp"), topDownOf(PictavoTest::readFile(dir.file("f24.bmp"))));
  for (const char* name : {"rle4.bmp", "down.bmp"}) {
    SCOPED_TRACE(name);
    const std::string want = RasterTest::peerRgb(dir.file(name), dir.path().string());
    EXPECT_TRUE(readOurs(dir.file(name)) == want) << "samples differ";
    EXPECT_TRUE(want == RasterTest::peerRgb(dir.file(name == std::string("rle4.bmp") ? "f4.bmp" : "f24.bmp"),
                                            dir.path().string()))
        << "the made file shows the peer's picture";
  }
}

TEST(IgcFfBmpPeer, FilesWeWriteReadBackEqualInThePeers) {
  PictavoTest::TempDir dir;
  const int w = 37, h = 23;
  const std::string pattern = RasterTest::pattern(w, h);
  struct Case {
    const char* name;
    Irs::PixelTypeId type;
    int colours;  // 0: no colour map
  };
  for (Case c : {Case{"24", Irs::RGB, 0}, Case{"32", Irs::xRGB, 0}, Case{"1", Irs::RGB, 2}, Case{"4", Irs::RGB, 16},
                 Case{"8", Irs::RGB, 256}, Case{"8 of 100", Irs::RGB, 100}}) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string("w") + c.name + ".bmp");
    {
      IgcSmartPointer<IgcFileRaw> f = RasterTest::openCreate(path);
      IgcFfBmp codec;
      IrsRasConst map;
      if (c.colours) {
        std::string entries;
        for (int i = 0; i < c.colours; ++i)
          entries += {static_cast<char>(i * 255 / (c.colours - 1)), static_cast<char>(i * 7), static_cast<char>(255 - i)};
        map = RasterTest::rgbRaster(entries, c.colours, 1);
      }
      codec.create(f.get(), w, h, 150, 150, c.type, map);
      // Bands written out of order: each band has its own place.
      codec.writeRows(RasterTest::rgbRaster(pattern.substr(3 * w * 10), w, h - 10, 10));
      codec.writeRows(RasterTest::rgbRaster(pattern.substr(0, 3 * w * 10), w, 10, 0));
    }
    const std::string ours = readOurs(path);
    if (!c.colours) {
      EXPECT_TRUE(ours == pattern) << "our reader";
    }
    EXPECT_TRUE(RasterTest::netpbmRgb("bmptopnm", path) == ours) << "bmptopnm";
    EXPECT_TRUE(RasterTest::peerRgb(path, dir.path().string()) == ours) << "ImageMagick";
  }
}
