// The JPEG-encoded buffer against peers: files made by cjpeg and ImageMagick
// decode through the buffer to djpeg -nosmooth's pixels; the encoder's
// joined tables-plus-scan datastream decodes in djpeg, ImageMagick and vips.

#include <gtest/gtest.h>

#include <cstring>

#include "IgcFf/Jpeg/IrsBuf_Jpeg.h"
#include "IgcFf/Jpeg/IrsBuf_JpegCompressor.h"
#include "Irs/IrsBufAccess.h"
#include "Support/IgcJpegTestFiles.h"

using namespace Irs;
using namespace IgcJpegTest;

namespace {

const char* const kConvert = "/usr/bin/convert-im6.q16";

Bytes djpeg(const TempDir& dir, const std::string& jpeg) {
  const std::string out = dir.file("djpeg.pnm");
  std::string log;
  EXPECT_EQ(run("djpeg -nosmooth -pnm -outfile " + out + " " + jpeg, &log), 0) << log;
  return pnmSamples(readFile(out));
}

IgcSmartPointer<IgcBufBase> bufferOf(const Bytes& bytes) {
  IgcSmartPointer<IgcBufBase> b = IgcBufBase::create(IgcBufSpec(static_cast<int>(bytes.size()), 8));
  std::memcpy(b->rwData(), bytes.data(), bytes.size());
  b->freeze();
  return b;
}

Bytes samplesOf(const IrsRasConst& v) {
  IrsBufReadAccess<unsigned char> acc;
  acc.openWhole(v);
  const int n = v.numComponents(), w = v.rect().x1 - v.rect().x0, h = v.rect().y1 - v.rect().y0;
  Bytes out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < n; ++k) out.push_back(acc.ptr()[y * acc.rowInc() + x * acc.pixelInc() + k]);
  acc.end();
  return out;
}

Bytes complement(Bytes b) {
  for (std::uint8_t& v : b) v = static_cast<std::uint8_t>(255 - v);
  return b;
}

}  // namespace

TEST(IrsBuf_JpegPeer, DecodedPixelsEqualDjpegNoSmooth) {
  TempDir dir;
  const int w = 77, h = 53;
  writePnm(dir.file("rgb.ppm"), pattern(w, h, 3), w, h, 3);
  writePnm(dir.file("gray.pgm"), pattern(w, h, 1), w, h, 1);
  struct Case {
    const char* name;
    std::string make;
    PixelTypeId type;
  } cases[] = {
      {"gray", "cjpeg -quality 85 -outfile OUT " + dir.file("gray.pgm"), BW},
      {"rgb 4:2:0", "cjpeg -quality 75 -sample 2x2 -outfile OUT " + dir.file("rgb.ppm"), RGB},
      {"rgb 4:2:2", "cjpeg -quality 75 -sample 2x1 -outfile OUT " + dir.file("rgb.ppm"), RGB},
      {"rgb 4:4:4", "cjpeg -quality 75 -sample 1x1 -outfile OUT " + dir.file("rgb.ppm"), RGB},
      {"rgb 4:2:0 progressive", "cjpeg -quality 60 -progressive -outfile OUT " + dir.file("rgb.ppm"), RGB},
      {"rgb imagemagick 4:2:2",
       std::string(kConvert) + " " + dir.file("rgb.ppm") + " -sampling-factor 2x1 -quality 70 OUT", RGB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string cmd = c.make;
    const std::string jpeg = dir.file("in.jpg");
    cmd.replace(cmd.find("OUT"), 3, jpeg);
    std::string log;
    ASSERT_EQ(run(cmd, &log), 0) << log;
    const Bytes peer = djpeg(dir, jpeg);
    // By its header, and under a raster description placed away from the origin.
    IrsRas byHeader(IrsBuf_Jpeg::create(bufferOf(readFile(jpeg)), {}, false));
    EXPECT_EQ(byHeader.pixelType(), c.type);
    EXPECT_EQ(byHeader.rect(), IgcRect(0, 0, w, h));
    IrsRas bySpec = IrsCreateJpegRas(IrsRasSpec(c.type, IgcRect(100, 200, 100 + w, 200 + h)),
                                     bufferOf(readFile(jpeg)), {}, false);
    for (const IrsRas& v : {byHeader, bySpec}) {
      const Bytes ours = samplesOf(IrsRasDecoded(v));
      ASSERT_EQ(ours.size(), peer.size());
      EXPECT_TRUE(ours == peer);
    }
  }
}

// Plain CMYK (the engine's compressor, no Adobe marker) and Adobe-inverted
// CMYK (ImageMagick's, unsubsampled so that its smooth upsampling cannot
// differ): the buffer's samples as djpeg shows them; with the
// inversion flag the complement, which is what ImageMagick reads back from
// the inverted file.
TEST(IrsBuf_JpegPeer, CmykPixelsEqualThePeers) {
  TempDir dir;
  const int w = 45, h = 38;
  const std::string plain = dir.file("plain.jpg"), adobe = dir.file("adobe.jpg");
  writeFile(plain, encode(pattern(w, h, 4), w, h, 4, JCS_CMYK, 80, false));
  writePnm(dir.file("rgb.ppm"), pattern(w, h, 3), w, h, 3);
  std::string log;
  ASSERT_EQ(run(std::string(kConvert) + " " + dir.file("rgb.ppm") + " -colorspace CMYK -sampling-factor 1x1 -quality 80 " + adobe, &log), 0)
      << log;
  for (const std::string& file : {plain, adobe}) {
    SCOPED_TRACE(file);
    IrsRas stored(IrsBuf_Jpeg::create(bufferOf(readFile(file)), {}, false));
    ASSERT_EQ(stored.pixelType(), CMYK);
    const Bytes ours = samplesOf(IrsRasDecoded(stored));
    EXPECT_TRUE(cmykAsDjpegShowsIt(ours) == djpeg(dir, file));
    IrsRas inverted(IrsBuf_Jpeg::create(bufferOf(readFile(file)), {}, true));
    EXPECT_TRUE(samplesOf(IrsRasDecoded(inverted)) == complement(ours));
  }
  const std::string raw = dir.file("adobe.cmyk");
  ASSERT_EQ(run(std::string(kConvert) + " " + adobe + " -depth 8 cmyk:" + raw, &log), 0) << log;
  IrsRas inverted(IrsBuf_Jpeg::create(bufferOf(readFile(adobe)), {}, true));
  EXPECT_TRUE(samplesOf(IrsRasDecoded(inverted)) == readFile(raw));
}

// The tables stream joined to the scan is a datastream every peer reads:
// djpeg -nosmooth to the buffer's own pixels; ImageMagick and vips, which
// upsample smoothly, to exactly what djpeg gives when it does so too.
TEST(IrsBuf_JpegPeer, JoinedStreamDecodesInThreePeers) {
  TempDir dir;
  const int w = 96, h = 64;
  const Bytes px = pattern(w, h, 3);
  IrsRas src = IrsCreateRasRaster(IrsRasSpec(RGB, IgcRect(0, 0, w, h)));
  {
    IrsBufWriteAccess<unsigned char> acc;
    acc.openWhole(src);
    std::memcpy(acc.ptr(), px.data(), px.size());
    acc.end();
  }
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive);
    IrsBuf_JpegParams params;
    params.progressive = progressive;
    IrsRas enc = IrsJpegEncode(src, params);
    ASSERT_TRUE(IrsJpegTablesStream(enc));
    IgcSmartPointer<IgcBufBase> joined = IrsJpegDatastream(enc, {});
    const std::string file = dir.file("joined.jpg");
    writeFile(file, Bytes(joined->data(), joined->data() + joined->byteLength()));
    EXPECT_TRUE(djpeg(dir, file) == samplesOf(IrsRasDecoded(enc)));

    std::string log;
    const std::string smooth = dir.file("smooth.pnm"), im = dir.file("im.rgb"), vips = dir.file("vips.raw");
    ASSERT_EQ(run("djpeg -pnm -outfile " + smooth + " " + file, &log), 0) << log;
    ASSERT_EQ(run(std::string(kConvert) + " " + file + " -depth 8 rgb:" + im, &log), 0) << log;
    ASSERT_EQ(run("vips rawsave " + file + " " + vips, &log), 0) << log;
    const Bytes expect = pnmSamples(readFile(smooth));
    ASSERT_EQ(expect.size(), px.size());
    EXPECT_TRUE(readFile(im) == expect);
    EXPECT_TRUE(readFile(vips) == expect);
  }
}

// A complete stream is what cjpeg writes for the same pixels with optimised
// Huffman tables, segment for segment but for cjpeg's one DQT and one DHT a
// table, which ours joins; gray "WB" pixels are stored as they are.
TEST(IrsBuf_JpegPeer, CompleteStreamEqualsCjpeg) {
  TempDir dir;
  const int w = 61, h = 45;
  struct Case {
    PixelTypeId type;
    int comps;
    int quality;
  };
  for (const Case& k : {Case{RGB, 3, 75}, Case{BW, 1, 90}, Case{WB, 1, 50}}) {
    SCOPED_TRACE(IrsPixelTypeName(k.type));
    const Bytes px = pattern(w, h, k.comps);
    const std::string pnm = dir.file("in.pnm");
    writePnm(pnm, px, w, h, k.comps);
    std::string log;
    const std::string peer = dir.file("cjpeg.jpg");
    ASSERT_EQ(run("cjpeg -baseline -optimize -quality " + std::to_string(k.quality) + " -outfile " + peer + " " + pnm,
                  &log),
              0)
        << log;
    IrsRas src = IrsCreateRasRaster(IrsRasSpec(k.type, IgcRect(0, 0, w, h)));
    {
      IrsBufWriteAccess<unsigned char> acc;
      acc.openWhole(src);
      std::memcpy(acc.ptr(), px.data(), px.size());
      acc.end();
    }
    IrsBuf_JpegParams params;
    params.completeStream = true;
    params.quality = k.quality;
    IgcSmartPointer<IgcBufBase> scan = IrsJpegScanStream(IrsJpegEncode(src, params));
    // The same stream, but for cjpeg's one segment a table, which ours joins
    // into one DQT and one DHT.
    const Bytes ours(scan->data(), scan->data() + scan->byteLength());
    const Bytes theirs = readFile(peer);
    ASSERT_GT(streamParts(theirs).size(), joinedTables(streamParts(theirs)).size());
    EXPECT_TRUE(streamParts(ours) == joinedTables(streamParts(theirs)));
    EXPECT_TRUE(std::equal(ours.begin(), ours.begin() + 2, theirs.begin()));
  }
}
