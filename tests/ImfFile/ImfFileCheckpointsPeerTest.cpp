// GIF files that netpbm and ImageMagick write, and EPS files of our writer
// that Ghostscript renders, opened through the probes: bands read from the
// top keep a checkpoint of the reader each; the full resolution equals the
// peer's samples, the reduced levels the 2:1 mean within 1; a band read
// first waits for the bands above it; a band read again comes from its
// checkpoint. Damaged files fail the open or the tiles.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../IgcFf/EpsFiles.h"
#include "IgcWork/IgcWaiter.h"
#include "ImfCore/ImageStateImp__.h"
#include "ImfFile/ImfFileEps.h"
#include "ImfFile/ImfFileGif.h"
#include "ImfFile/ImfFileLayer.h"
#include "ImfFilePeerSupport.h"

using namespace imffiletest;
using PictavoTest::TempDir;

namespace {

// 400 x 2500: GIF bands of 626 rows, EPS bands of 640 (4 bands each).
constexpr int kW = 400, kH = 2500;

class ImfFileCheckpointsPeer : public PeerTest {
 protected:
  void SetUp() override {
    src_ = EpsTest::patterned(Irs::RGB, kW, kH);
    const std::vector<unsigned char> s = EpsTest::samples(src_, Irs::RGB);
    PictavoTest::writePnm(dir_.file("src.ppm"), std::vector<uint8_t>(s.begin(), s.end()), kW, kH, 3);
    sh(kConvert + " '" + dir_.file("src.ppm") + "' -colors 256 +dither '" + dir_.file("q.ppm") + "'");
  }

  std::string gif(const std::string& name, const std::string& make) {
    const std::string out = dir_.file(name);
    std::string cmd = make;
    cmd.replace(cmd.find("$q"), 2, "'" + dir_.file("q.ppm") + "'");
    sh("{ " + cmd + " > '" + out + "'; } 2>/dev/null");
    return out;
  }
  std::string eps(const std::string& name, int encoding) {
    const std::string out = dir_.file(name);
    EpsTest::write(out, src_, EpsTest::options(src_, encoding).get(), 100);
    return out;
  }
  // Ghostscript's rendering of an EPS file at its own resolution.
  Pnm render(const std::string& path) {
    sh("gs -q -dNOPAUSE -dBATCH -dEPSCrop -sDEVICE=ppmraw -r72 -sOutputFile='" + path + ".pnm' '" + path + "'");
    return PictavoTest::readPnm(path + ".pnm");
  }

  IrsRas src_;
};

// Band k of the image read through the head state.
IrsRas readBand(ImfImage& image, int k, int rows) {
  IgcSmartPointer<ImfImageState> s = image.headState();
  return imftest::readRect(s.get(), IgcRect(0, k * rows, kW, std::min(kH, (k + 1) * rows)), 1.0);
}


// The band's pixels read by the file into a tile of its own, outside the
// image's cache: from the band's checkpoint once it has one.
template <class File>
IrsRas readAgain(File& f, ImfImage& image, int k) {
  IgcSmartPointer<ImfImageState> s = image.headState();
  const IgcXY t = f.tileDim(1.0);
  ImfTileAddr a(1.0, 0, k, t.x, t.y, s.get(), uint8_t(s->pixelType().id()));
  IgcSmartPointer<ImfTile> tile(new ImfTile(a));
  IgcWorkNode::SupplierList none;
  f.readTileDirect(*tile, none.begin(), none.end());
  return tile->getRaster();
}

struct Case {
  const char* name;
  const char* gifMake;  // null: an EPS file of our writer
  int epsEncoding;
  int bandRows;
};

const Case kCases[] = {
    {"pamtogif", "pamtogif $q", 0, 626},
    {"pamtogif interlaced", "pamtogif -interlace $q", 0, kH},
    {"convert GIF", "/usr/bin/convert-im6.q16 $q GIF:-", 0, 626},
    {"EPS binary", nullptr, 2, 640},
    {"EPS hex", nullptr, 1, 640},
};

}  // namespace

TEST_F(ImfFileCheckpointsPeer, PeerFilesEqualThePeersSamplesAtEveryScale) {
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string name = "f" + std::to_string(n++);
    const std::string path = c.gifMake ? gif(name + ".gif", c.gifMake) : eps(name + ".eps", c.epsEncoding);
    const Pnm full = c.gifMake ? peerRgb(path, kW, kH) : render(path);
    imftest::SchedulerScope workers(4);
    EXPECT_EQ(failureOf([&] {
                IgcSmartPointer<ImfFile> f = openFile(path);
                EXPECT_EQ(f->formatCode(), c.gifMake ? IgcFf_Types::kGif : IgcFf_Types::kEps);
                EXPECT_EQ(f->tileDim(1.0), IgcXY(kW, std::min(c.bandRows, kH)));
                IgcSmartPointer<ImfImage> image = ImfFileOpenImage(f.get());
                expectLevels(*image, full, kW, kH);
              }),
              "");
  }
}

TEST_F(ImfFileCheckpointsPeer, ABandReadFirstReadsTheBandsAboveAndABandReadAgainComesFromItsCheckpoint) {
  for (const Case& c : {kCases[0], kCases[3]}) {
    SCOPED_TRACE(c.name);
    const std::string path = c.gifMake ? gif("b.gif", c.gifMake) : eps("b.eps", c.epsEncoding);
    const Pnm full = c.gifMake ? peerRgb(path, kW, kH) : render(path);
    imftest::SchedulerScope workers(4);
    EXPECT_EQ(failureOf([&] {
                IgcSmartPointer<ImfFile> f = openFile(path);
                auto* gifFile = dynamic_cast<ImfFileGif*>(f.get());
                auto* epsFile = dynamic_cast<ImfFileEps*>(f.get());
                ASSERT_TRUE(gifFile || epsFile);
                auto checkpoints = [&] { return gifFile ? gifFile->checkpointCount() : epsFile->checkpointCount(); };
                IgcSmartPointer<ImfImage> image = ImfFileOpenImage(f.get());
                EXPECT_EQ(checkpoints(), 0);
                const int rows = c.bandRows;
                EXPECT_EQ(maxDifference(readBand(*image, 3, rows), rowsOf(full, 3 * rows, kH)), 0);
                EXPECT_EQ(checkpoints(), 4);
                // Bands 1 and 3 again, out of order, from their checkpoints.
                for (int k : {3, 1}) {
                  const IrsRas again = gifFile ? readAgain(*gifFile, *image, k) : readAgain(*epsFile, *image, k);
                  EXPECT_EQ(maxDifference(again, rowsOf(full, k * rows, std::min(kH, (k + 1) * rows))), 0) << k;
                }
              }),
              "");
  }
}

TEST_F(ImfFileCheckpointsPeer, AOneBandGifReadsItsBandAgainFromItsCheckpoint) {
  const std::string path = gif("i.gif", "pamtogif -interlace $q");
  const Pnm full = peerRgb(path, kW, kH);
  imftest::SchedulerScope workers(4);
  EXPECT_EQ(failureOf([&] {
              IgcSmartPointer<ImfFile> f = openFile(path);
              auto* g = dynamic_cast<ImfFileGif*>(f.get());
              ASSERT_TRUE(g);
              EXPECT_EQ(g->bandCount(), 1);
              IgcSmartPointer<ImfImage> image = ImfFileOpenImage(f.get());
              for (int i = 0; i < 3; ++i) EXPECT_EQ(maxDifference(readAgain(*g, *image, 0), full), 0) << i;
              EXPECT_EQ(g->checkpointCount(), 1);
            }),
            "");
}

TEST_F(ImfFileCheckpointsPeer, APreviewScaleIsAtMostTheCompositesAndHalvedToTheStripTarget) {
  // A preview asked at 1.0: a DCS composite at one half bounds it (400 x
  // 300); 1.0 x 1.0 x 1000 x 700 passes 307200 and is halved once, 640 x
  // 480 does not pass it, 641 x 480 does.
  struct Size {
    int w, h;
    bool dcs;
    double preview;
    IgcXY previewTile;
  } sizes[] = {{400, 300, true, 0.5, IgcXY(200, 160)}, {1000, 700, false, 0.5, IgcXY(500, 352)},
               {640, 480, false, 1.0, IgcXY(640, 480)}, {641, 480, false, 0.5, IgcXY(321, 240)}};
  int n = 0;
  for (const Size& z : sizes) {
    SCOPED_TRACE(n);
    const IrsRas src = EpsTest::patterned(Irs::CMYK, z.w, z.h);
    IgcSmartPointer<IgcBag> o = EpsTest::options(src, 2);
    o->put(new IgcBagItem_bool(IgcKey_EpsIsDcs::id(), z.dcs));
    if (z.dcs) o->put(new IgcBagItem_IgcPow2(IgcKey_EpsDownSampleScale::id(), IgcPow2(-1)));
    o->put(new IgcBagItem_bool(IgcKey_EpsHasTiffPreview::id(), true));
    o->put(new IgcBagItem_double(IgcKey_EpsTiffScale::id(), 1.0));
    const std::string path = dir_.file("d" + std::to_string(n++) + ".eps");
    EXPECT_EQ(failureOf([&] {
                IgcSmartPointer<IgcFileRaw> raw = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeTruncate);
                IgcSmartPointer<ImfFileEps> f(new ImfFileEps(raw.get(), o.get(), true));
                EXPECT_EQ(f->previewScale(), z.preview);
                EXPECT_TRUE(f->hasLevel(1.0));
                EXPECT_EQ(f->hasLevel(0.5), z.dcs || z.preview == 0.5);
                EXPECT_FALSE(f->hasLevel(0.25));
                if (z.preview < 1.0) {
                  EXPECT_EQ(f->tileDim(z.preview), z.previewTile);
                }
              }),
              "");
  }
}

TEST_F(ImfFileCheckpointsPeer, DamagedFilesFailTheOpenOrTheTiles) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string good = c.gifMake ? gif("g.gif", c.gifMake) : eps("g.eps", c.epsEncoding);
    const std::string bytes = PictavoTest::readFile(good);
    expectDamagedFilesFail(good, {{"half", bytes.substr(0, bytes.size() / 2), true},
                   {"head", bytes.substr(0, 40), true},
                   {"flipped", flipBits(bytes, 3, 64), false}});
  }
}
