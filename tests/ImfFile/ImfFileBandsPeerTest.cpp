// Files of the band and whole-image formats that peers write (netpbm,
// ImageMagick; Scitex CT, which no peer writes, by our writer) opened
// through the probes into images: the full resolution equals the samples
// ImageMagick decodes, the reduced levels the 2:1 mean within 1; the tile
// is a band of the image model's strip, at least 16 rows (PNG: the whole
// image). Damaged files fail the open or the tiles.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Igc/IgcKeys.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcWork/IgcWaiter.h"
#include "ImfFile/ImfFileBmp.h"
#include "ImfFile/ImfFileGeometry.h"
#include "ImfFile/ImfFileLayer.h"
#include "ImfFile/ImfFileLead.h"
#include "ImfFile/ImfFileOpen.h"
#include "ImfFile/ImfFilePng.h"
#include "ImfFile/ImfFileSct.h"
#include "ImfFilePeerSupport.h"
#include "Irs/IrsBagItems.h"

using namespace imffiletest;
using PictavoTest::TempDir;

namespace {

// 400 x 2500: four bands of 626 rows.
constexpr int kW = 400, kH = 2500;

// The generator starts from a fixed seed, so each run makes the same picture and a difference
// found once can be found again. Samples are packed RGB, row by row, with no padding.
std::vector<uint8_t> pattern(int w, int h) {
  std::vector<uint8_t> px(size_t(w) * h * 3);
  uint32_t seed = 777;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        // The unsigned product wraps modulo 2^32, which keeps the sequence defined. Four of its
        // high bits are XORed into the low four bits of a gradient: at x = 10, y = 5, c = 1 the
        // gradient is 10 * 3 + 5 * 2 = 40 (0x28), so the sample lies between 0x20 and 0x2F.
        seed = seed * 1103515245u + 12345u;
        px[(size_t(y) * w + x) * 3 + c] = uint8_t(((x * (c + 2) + y * (3 - c)) & 0xFF) ^ ((seed >> 24) & 0x0F));
      }
  return px;
}

// One way of making a file and what opening it must report. A null make selects writeSct instead
// of a shell command.
struct Case {
  const char* name;
  const char* make;  // $in: the source, $q: its 256 colours, $out
  int format;
  int tileHeight;
  const char* ext;  // for the peer, which goes by the name
};

// SetUp runs before each test of the fixture, so src.ppm and q.ppm are there for all of them.
// q.ppm is the source cut to 256 colours without dithering, for the writers of palette files.
class ImfFileBandsPeer : public PeerTest {
 protected:
  void SetUp() override {
    PictavoTest::writePnm(dir_.file("src.ppm"), pattern(kW, kH), kW, kH, 3);
    sh(kConvert + " '" + dir_.file("src.ppm") + "' -colors 256 +dither '" + dir_.file("q.ppm") + "'");
  }

  // A Scitex CT file of the source's samples, by our writer.
  void writeSct(const std::string& out) {
    const Pnm p = PictavoTest::readPnm(dir_.file("src.ppm"));
    IgcSmartPointer<IgcBag> bag = IgcBag::create();
    bag->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(kW, kH)));
    bag->put(new IgcBagItem_IgcFXY(IgcKey_ImageDpi::id(), IgcFXY(72, 72)));
    bag->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), IrsPixelType(Irs::RGB)));
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(out.c_str()), IgcFileRaw::ModeCreate);
    IgcSmartPointer<ImfFileSct> file(new ImfFileSct(f.get(), bag.get(), true));
    // The raster spans the whole image, so a single writeRows call hands over all the rows.
    IrsRas r = IrsCreateRas(IrsRasSpec(Irs::RGB, IgcRect(0, 0, kW, kH)), false);
    IrsBufWriteAccess<unsigned char> acc;
    acc.openWhole(r);
    // Rows are placed by rowInc, which need not equal kW * 3, while the source's rows are packed.
    // The offsets are widened before they are multiplied.
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW * 3; ++x) acc.ptr()[int64_t(y) * acc.rowInc() + x] = p.bytes[size_t(y) * kW * 3 + x];
    file->codec().writeRows(r);
  }

  // The file's geometry and its levels against the peer's samples.
  void checkLevels(const std::string& out, const Case& c);

};


// With 626 rows a band, 2500 rows give three full bands and a last one of 622. The PNG rows expect
// kH, a single tile for the image. Cases that store a palette read $q.
const Case kCases[] = {
    {"ppmtobmp", "ppmtobmp $in > $out", IgcFf_Types::kBmp, 626, ".bmp"},
    {"ppmtobmp 8 bits", "ppmtobmp -bpp 8 $q > $out", IgcFf_Types::kBmp, 626, ".bmp"},
    {"convert BMP RLE8", "$convert $q -type Palette -compress RLE BMP3:$out", IgcFf_Types::kBmp, 626, ".bmp"},
    {"ppmtopcx", "ppmtopcx $in > $out", IgcFf_Types::kPcx, 626, ".pcx"},
    {"convert PCX palette", "$convert $q -type Palette PCX:$out", IgcFf_Types::kPcx, 626, ".pcx"},
    {"ppmtopict", "ppmtopict $q > $out", IgcFf_Types::kPict, 626, ".pict"},
    {"convert PSD", "$convert $in PSD:$out", IgcFf_Types::kPsd, 626, ".psd"},
    {"convert PSD RLE", "$convert $in -compress RLE PSD:$out", IgcFf_Types::kPsd, 626, ".psd"},
    {"pnmtopng", "pnmtopng $in > $out", IgcFf_Types::kPng, kH, ".png"},
    {"pnmtopng interlaced", "pnmtopng -interlace $in > $out", IgcFf_Types::kPng, kH, ".png"},
    {"convert PNG palette", "$convert $q -type Palette PNG8:$out", IgcFf_Types::kPng, kH, ".png"},
    {"our Scitex CT", nullptr, IgcFf_Types::kScitexCt, 626, ".sct"},
};

// Replaces every occurrence of each key. The search restarts at the beginning after each
// replacement, so a value must not contain its own key or the loop would not end.
std::string expand(std::string cmd, const std::map<std::string, std::string>& vars) {
  for (const auto& [k, v] : vars)
    for (size_t at; (at = cmd.find(k)) != std::string::npos;) cmd.replace(at, k.size(), v);
  return cmd;
}

}  // namespace

// In each row that has pixels, width times rows stays within 307200: 640 x 480 meets it exactly,
// 4000 x 76 is 304000 and 3000 x 100 is 300000. An image without width or height has strips of 0
// rows.
TEST(ImfFileGeometry, StripRowsAreTheImageModelsStripOfTheWholeImage) {
  struct Row {
    IgcXY size;
    int32_t rows;
  } rows[] = {{{4000, 3000}, 76}, {{1000, 700}, 234}, {{3000, 3000}, 100},
              {{400, 2500}, 626}, {{640, 480}, 480}, {{100, 10}, 10},
              {{0, 10}, 0},       {{10, 0}, 0}};
  for (const Row& r : rows) EXPECT_EQ(ImfFileStripRows(r.size), r.rows) << r.size.x << " x " << r.size.y;
  // The wanted height 2^31 does not fit an int: the largest height asks for the largest int.
  const int32_t tall = ImfFileStripRows(IgcXY(1, 2147483647));
  // At a width of 1 the rows are also the strip's pixels, so the result must come close to 307200
  // without passing it.
  EXPECT_GT(tall, 300000);
  EXPECT_LE(tall, 307200);
}

TEST_F(ImfFileBandsPeer, PeerFilesEqualThePeersSamplesAtEveryScale) {
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The number keeps the cases apart, as several share an extension.
    const std::string out = dir_.file("f" + std::to_string(n++) + c.ext);
    if (c.make)
      sh("{ " +
         expand(c.make, {{"$in", dir_.file("src.ppm")}, {"$q", dir_.file("q.ppm")}, {"$out", out}, {"$convert", kConvert}}) +
         "; } 2>/dev/null");
    else
      writeSct(out);
    // The workers start once the file is written and stop at the end of each case, after
    // checkLevels has let go of its image and file.
    imftest::SchedulerScope workers(4);
    EXPECT_EQ(failureOf([&] { checkLevels(out, c); }), "");
  }
}

// A fatal assertion in here returns from this method only, so the caller's loop goes on to the
// next format.
void ImfFileBandsPeer::checkLevels(const std::string& out, const Case& c) {
  {
    IgcSmartPointer<ImfImage> image = openImage(out);
    ASSERT_TRUE(image);
    IgcSmartPointer<ImfImageState> s = image->headState();
    EXPECT_EQ(s->props().bounds(), IgcRect(0, 0, kW, kH));
    {
      // A second opening of the same file, only to ask for its geometry; it is released before the
      // levels are read.
      IgcSmartPointer<ImfFile> f = openFile(out);
      EXPECT_EQ(f->formatCode(), c.format);
      EXPECT_EQ(f->tileDim(1.0), IgcXY(kW, c.tileHeight));
      // The tile keeps its size at half scale, although the image is only 200 pixels wide there.
      EXPECT_EQ(f->tileDim(0.5), IgcXY(kW, c.tileHeight));
    }
    // The expected samples are the peer's decoding of this very file, not src.ppm, so colours lost
    // to a palette do not count as differences.
    expectLevels(*image, peerRgb(out, kW, kH), kW, kH);
  }
}

// BMP rows usually run from the bottom up, so the file's first bytes belong to the image's last
// band. The order must therefore not claim increasing y, while x still increases.
TEST_F(ImfFileBandsPeer, ABmpStoredBottomUpIsReadFromItsLastBand) {
  const std::string out = dir_.file("up.bmp");
  sh("{ ppmtobmp '" + dir_.file("src.ppm") + "' > '" + out + "'; } 2>/dev/null");
  IgcSmartPointer<ImfFile> f;
  ASSERT_EQ(failureOf([&] { f = openFile(out); }), "");
  EXPECT_FALSE(f->tileOrder().flags() & ImfTileAddrSpatialOrder::increasingY);
  EXPECT_TRUE(f->tileOrder().flags() & ImfTileAddrSpatialOrder::increasingX);
}

// 30000 pixels a row leave room for only 10 rows within 307200, so the minimum of 16 applies. An
// image of 10 rows gets a band of 10, not 16.
TEST_F(ImfFileBandsPeer, BandsAreAtLeastSixteenRowsAndAtMostTheImage) {
  struct Size {
    int w, h;
    IgcXY tile;
  } sizes[] = {{kW, 10, IgcXY(kW, 10)}, {30000, 40, IgcXY(30000, 16)}};
  for (const Size& z : sizes) {
    SCOPED_TRACE(z.h);
    const std::string out = dir_.file("s" + std::to_string(z.w) + ".pcx");
    sh("{ ppmmake rgb:10/20/30 " + std::to_string(z.w) + " " + std::to_string(z.h) + " | ppmtopcx > '" + out +
       "'; } 2>/dev/null");
    IgcSmartPointer<ImfFile> f;
    ASSERT_EQ(failureOf([&] { f = openFile(out); }), "");
    EXPECT_EQ(f->tileDim(1.0), z.tile);
  }
}

TEST_F(ImfFileBandsPeer, OnlyTheNamedFormatIsProbedAndAWholeImageTileIsLimited) {
  const std::string png = dir_.file("a.png"), big = dir_.file("big.png");
  sh("{ pnmtopng '" + dir_.file("src.ppm") + "' > '" + png + "'; } 2>/dev/null");
  // Opens the path with one format named in the bag and returns the failure's text, empty when the
  // open succeeds.
  auto openNamed = [](const std::string& path, int named) {
    IgcSmartPointer<IgcBag> bag = IgcBag::create();
    bag->put(new IgcBagItem_int(IgcKey_ImageFileFormat::id(), named));
    IgcSmartPointer<IgcFileRaw> raw = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
    return failureOf([&] { ImfFileOpen(raw.get(), bag.get()); });
  };
  EXPECT_EQ(openNamed(png, IgcFf_Types::kPng), "");
  EXPECT_EQ(openNamed(png, IgcFf_Types::kBmp), "File " + png + " is not of type: " + IgcFfFormatName(IgcFf_Types::kBmp));
  // The whole image is the tile of a PNG: 4096 x 4096 opens, 4097 x 4096 does not.
  for (int w : {4096, 4097}) {
    SCOPED_TRACE(w);
    sh("{ ppmmake rgb:10/20/30 " + std::to_string(w) + " 4096 | pnmtopng > '" + big + "'; } 2>/dev/null");
    const std::string err = failureOf([&] { openFile(big); });
    // 4097 * 4096 is 16781312, one column of 4096 pixels more than the 16777216 that still open.
    EXPECT_EQ(err, w == 4096 ? "" : "File " + big + " has too large of a tile area of 16781312 pixels");
  }
}

TEST_F(ImfFileBandsPeer, AFlashPixFileFailsToOpenWithoutTheToolkit) {
  // A compound document's signature is a FlashPix file to the probe; the
  // toolkit is not beside the engine, so its codec cannot open it.
  const std::string path = dir_.file("a.fpx");
  PictavoTest::writeFile(path, std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(4096, '\0'));
  const std::string err = failureOf([&] { openFile(path); });
  EXPECT_NE(err, "");
  // That message would mean the probe had not recognised the signature; the failure has to come
  // later, from the codec.
  EXPECT_EQ(err.find("unsupported file format"), std::string::npos) << err;
}

TEST_F(ImfFileBandsPeer, AFileOfTheOutsideLibraryFailsWithoutIt) {
  IgcSmartPointer<IgcBag> bag = IgcBag::create();
  bag->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(4000, 3000)));
  bag->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), IrsPixelType(Irs::BGR)));
  const std::string path = dir_.file("lead.bmp");
  // Construction and commit are both inside the call, so the missing library may show itself in
  // either.
  const std::string err = failureOf([&] {
    IgcSmartPointer<ImfFileLead> f(new ImfFileLead(path.c_str(), bag.get()));
    f->commit();
  });
  EXPECT_NE(err.find("DLL cannot be found"), std::string::npos) << err;
  // Its bands: 76 rows of strip give 64, 480 give 256, 10 give 16.
  EXPECT_EQ(ImfFileLead::bandRows(IgcXY(4000, 3000)), 64);
  EXPECT_EQ(ImfFileLead::bandRows(IgcXY(640, 480)), 256);
  // The minimum of 16 holds here even above the image's own 10 rows, unlike the PCX bands, which
  // stop at the image's height.
  EXPECT_EQ(ImfFileLead::bandRows(IgcXY(400, 10)), 16);
}

// The same size opened for reading has one tile of 2500 rows. Made for writing, the file works in
// bands of the strip's 626 rows, and no samples need to be written to learn that.
TEST_F(ImfFileBandsPeer, APngMadeForWritingTakesBands) {
  IgcSmartPointer<IgcBag> bag = IgcBag::create();
  bag->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(kW, kH)));
  bag->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), IrsPixelType(Irs::RGB)));
  const std::string out = dir_.file("new.png");
  IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(out.c_str()), IgcFileRaw::ModeCreate);
  IgcSmartPointer<ImfFilePng> png(new ImfFilePng(f.get(), bag.get(), true));
  EXPECT_EQ(png->tileDim(1.0), IgcXY(kW, 626));
  EXPECT_EQ(png->bandRows(), 626);
}

// Cut short and damaged copies of every format: the open or the tiles
// fail with the engine's exceptions; nothing crashes.
TEST_F(ImfFileBandsPeer, DamagedFilesFailTheOpenOrTheTiles) {
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string good = dir_.file("g" + std::to_string(n++) + c.ext);
    if (c.make)
      sh("{ " +
         expand(c.make, {{"$in", dir_.file("src.ppm")}, {"$q", dir_.file("q.ppm")}, {"$out", good}, {"$convert", kConvert}}) +
         "; } 2>/dev/null");
    else
      writeSct(good);
    const std::string bytes = PictavoTest::readFile(good);
    // The flag is true for the two shortened copies and false for the flipped one, since changed
    // bits can fall on samples that still decode.
    expectDamagedFilesFail(good, {
        {"half", bytes.substr(0, bytes.size() / 2), true},
        {"header only", bytes.substr(0, std::min<size_t>(bytes.size(), 2200)), true},
        {"flipped", flipBits(bytes, 99, 64), false},
    });
  }
}
