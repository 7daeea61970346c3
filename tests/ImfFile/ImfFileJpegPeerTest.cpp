// JPEG files that peers write (libjpeg-turbo's cjpeg, ImageMagick) opened
// through the probes: strips of the image model's strip size in multiples
// of 16 rows, each decoded on from the state the strip above left; the
// pixels equal djpeg -nosmooth exactly at 1.0, in any order of reading and
// with any number of workers; the reduced levels are the 2:1 mean within 1.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "IgcIo/IgcFileRaw.h"
#include "IgcWork/IgcWaiter.h"
#include "ImfFile/ImfFileJpeg.h"
#include "ImfFile/ImfFileLayer.h"
#include "ImfFile/ImfFileOpen.h"
#include "ImfFile/ImfTnInfo.h"
#include "ImfFile/JpegDecompressor__.h"
#include "ImfFilePeerSupport.h"

using namespace imffiletest;
using PictavoTest::TempDir;

namespace {

// 1000 x 700: strips of 240 rows, the last of 220.
constexpr int kW = 1000, kH = 700;

// Checks the JPEG file class against what djpeg decodes from the same bytes. Each test starts from
// src.ppm, which SetUp writes anew; make turns it into a JPEG, openJpeg opens that through the
// probes, and reference gives the expected raster. Tests that read the whole file or strips go on
// to an image and its head state, while others question the file, or a bare decompressor state,
// directly. A SchedulerScope is set up before any image is read and outlives it.
class ImfFileJpegPeer : public PeerTest {
 protected:
  void SetUp() override {
    std::vector<uint8_t> px(size_t(kW) * kH * 3);
    // Each channel climbs at its own slope in x and y and wraps at 256, with an exclusive-or
    // pattern on top. Swapped channels or a strip delivered at the wrong row therefore show up as
    // a difference.
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < 3; ++c)
          px[(size_t(y) * kW + x) * 3 + c] = uint8_t((x * (c + 1) + y * (3 - c) + ((x / 7) ^ (y / 5)) * 13) & 0xFF);
    PictavoTest::writePnm(dir_.file("src.ppm"), px, kW, kH, 3);
  }

  std::string make(const std::string& name, const std::string& command) {
    const std::string out = dir_.file(name);
    std::string cmd = command;
    // The search starts again from the front after each replacement, so the loop ends only if the
    // folder's path holds no $in itself.
    for (size_t at; (at = cmd.find("$in")) != std::string::npos;) cmd.replace(at, 3, "'" + dir_.file("src.ppm") + "'");
    // The braces let one redirect silence a whole pipeline, while the output redirect binds to its
    // last command. A maker may thus be a pipe such as pnmcut into cjpeg.
    sh("{ " + cmd + " > '" + out + "'; } 2>/dev/null");
    return out;
  }

  // djpeg's samples without fancy upsampling, as red, green, blue.
  Pnm reference(const std::string& jpg) {
    const std::string ppm = jpg + ".ref.pnm";
    sh("{ djpeg -nosmooth -pnm '" + jpg + "' > '" + ppm + "'; } 2>/dev/null");
    Pnm p = PictavoTest::readPnm(ppm);
    // A grayscale JPEG comes out of djpeg -pnm with one channel, but maxDifference steps through
    // three samples a pixel. The gray value is repeated, so sample i lands at 3i, 3i + 1 and 3i +
    // 2.
    if (p.channels == 1) {
      Pnm q = p;
      q.channels = 3;
      q.bytes.resize(p.bytes.size() * 3);
      for (size_t i = 0; i < p.bytes.size(); ++i) q.bytes[i * 3] = q.bytes[i * 3 + 1] = q.bytes[i * 3 + 2] = p.bytes[i];
      return q;
    }
    return p;
  }

};

// The pointer is empty when the probes picked another class; tests check it before use so that a
// wrong pick fails instead of crashing.
IgcSmartPointer<ImfFileJpeg> openJpeg(const std::string& path) {
  IgcSmartPointer<ImfFile> f = openFile(path);
  return IgcSmartPointer<ImfFileJpeg>(dynamic_cast<ImfFileJpeg*>(f.get()));
}


}  // namespace

// The progressive case expects a single strip of all 700 rows, while the others expect ceil(700 /
// 240) = 3 strips.
TEST_F(ImfFileJpegPeer, PeerFilesEqualDjpegAtFullResolutionAndTheMeanBelow) {
  struct Case {
    const char* name;
    const char* make;
    int32_t rowsPerStrip;
  } cases[] = {
      {"cjpeg", "cjpeg -quality 90 $in", 240},
      {"cjpeg 4:4:4", "cjpeg -sample 1x1 $in", 240},
      {"cjpeg restart rows", "cjpeg -restart 1 $in", 240},
      {"cjpeg gray", "cjpeg -grayscale $in", 240},
      {"cjpeg progressive", "cjpeg -progressive $in", kH},
      {"convert", "/usr/bin/convert-im6.q16 $in -quality 85 JPEG:-", 240},
  };
  // Files are numbered because the case names hold spaces and colons.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = make("c" + std::to_string(n++) + ".jpg", c.make);
    imftest::SchedulerScope workers(4);
    // An ASSERT inside the lambda leaves only the lambda: failureOf then returns "", the failure
    // stays recorded, and the loop goes on to the next case.
    EXPECT_EQ(failureOf([&] {
                IgcSmartPointer<ImfFileJpeg> f = openJpeg(path);
                ASSERT_TRUE(f);
                EXPECT_EQ(f->rowsPerStrip(), c.rowsPerStrip);
                EXPECT_EQ(f->tileDim(1.0), IgcXY(kW, std::min(c.rowsPerStrip, kH)));
                EXPECT_EQ(f->stripCount(), (kH + c.rowsPerStrip - 1) / c.rowsPerStrip);
                IgcSmartPointer<ImfImage> image = ImfFileOpenImage(f.get());
                const Pnm full = reference(path);
                expectLevels(*image, full, kW, kH);
              }),
              "");
  }
}

// With 112 rows, which is 7 x 16, 3000 rows take ceil(3000 / 112) = 27 strips of 1008000 bytes.
// Those are 27216000 bytes in all, and divided by 8388608 this gives 3 segments of 27 / 3 = 9
// strips.
TEST_F(ImfFileJpegPeer, StripGeometryFollowsTheStripSizeAndPinsOneStatePerSegment) {
  const std::string path = dir_.file("big.jpg");
  sh("{ ppmmake rgb:40/80/c0 3000 3000 | cjpeg > '" + path + "'; } 2>/dev/null");
  IgcSmartPointer<ImfFileJpeg> f;
  ASSERT_EQ(failureOf([&] { f = openJpeg(path); }), "");
  EXPECT_EQ(f->rowsPerStrip(), 112);
  EXPECT_EQ(f->stripCount(), 27);
  EXPECT_EQ(f->bytesPerStrip(), 3000 * 112 * 3);
  EXPECT_EQ(f->stripsPerSegment(), 9);
  std::vector<int> pinned;
  for (int i = 0; i < f->stripCount(); ++i)
    if (f->isPinnedStrip(i)) pinned.push_back(i);
  // The pinned strip is the last of each segment of nine: 8, 17 and 26.
  EXPECT_EQ(pinned, (std::vector<int>{8, 17, 26}));
  // A reduced level is one tile of the reduced image, 16-row aligned.
  EXPECT_EQ(f->tileDim(0.5), IgcXY(1500, 1504));
  // The reduced tile size is known although the file stores no reduced level.
  EXPECT_FALSE(f->hasLevel(0.5));
}

// The product 1440000 x 1875 is 2700000000, above the 2147483647 a signed 32-bit integer holds, so
// a narrower count would give a wrong segment length.
TEST_F(ImfFileJpegPeer, SegmentsOfAnImageOfMoreThanTwoGigabytesAreCountedIn64Bits) {
  // A small stream whose frame header says 30000 x 30000: the header is all
  // the open reads. 1875 strips of 30000 x 16 x 3 bytes hold 2.7 GB.
  const std::string small = make("tiny.jpg", "pnmcut -width 16 -height 16 $in | cjpeg");
  std::string bytes = PictavoTest::readFile(small);
  // FF C0 marks a baseline frame header. Two length bytes and one precision byte follow it, which
  // puts the height at offset 5 and the width at offset 7.
  const size_t sof = bytes.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  for (size_t at : {sof + 5, sof + 7}) {
    // JPEG stores both sizes with the high byte first: 30000 is 0x7530, so 0x75 goes before 0x30.
    bytes[at] = char(30000 >> 8);
    bytes[at + 1] = char(30000 & 0xFF);
  }
  const std::string path = dir_.file("huge.jpg");
  PictavoTest::writeFile(path, bytes);
  IgcSmartPointer<ImfFileJpeg> f;
  ASSERT_EQ(failureOf([&] { f = openJpeg(path); }), "");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->rowsPerStrip(), 16);
  EXPECT_EQ(f->stripCount(), 1875);
  EXPECT_EQ(f->bytesPerStrip(), 30000 * 16 * 3);
  // u = 1440000 x 1875 / 8388608 = 321: segments of ceil(1875 / 321) = 6 strips.
  EXPECT_EQ(f->stripsPerSegment(), 6);
}

TEST_F(ImfFileJpegPeer, AStripReadFirstDecodesTheStripsAboveItInOrder) {
  // 1000 x 3000: strips of 304 rows (10 strips).
  const std::string path = dir_.file("tall.jpg");
  sh("{ pnmtile 1000 3000 '" + dir_.file("src.ppm") + "' | cjpeg > '" + path + "'; } 2>/dev/null");
  imftest::SchedulerScope workers(4);
  EXPECT_EQ(failureOf([&] {
              IgcSmartPointer<ImfFileJpeg> f = openJpeg(path);
              ASSERT_TRUE(f);
              const int rows = f->rowsPerStrip();
              // At least seven strips leave strip 5 a full one with another below it, so the check
              // of the nodes also covers strips that must stay untouched.
              ASSERT_GE(f->stripCount(), 7);
              IgcSmartPointer<ImfImage> image = ImfFileOpenImage(f.get());
              const Pnm full = reference(path);
              IgcSmartPointer<ImfImageState> s = image->headState();
              IrsRas got = imftest::readRect(s.get(), IgcRect(0, 5 * rows, 1000, 6 * rows), 1.0);
              EXPECT_EQ(maxDifference(got, rowsOf(full, 5 * rows, 6 * rows)), 0);
              // Reading strip 5 makes nodes for strips 0 to 4, whose states it decodes on from.
              // Neither strip 5 itself nor those below it get one.
              for (int i = 0; i < f->stripCount(); ++i) EXPECT_EQ(bool(f->stripNodeIfMade(i)), i < 5) << i;
            }),
            "");
}

TEST_F(ImfFileJpegPeer, AnyOrderOfStripsAndAnyNumberOfWorkersGiveTheSamePixels) {
  const std::string path = dir_.file("tall.jpg");
  sh("{ pnmtile 1000 2400 '" + dir_.file("src.ppm") + "' | cjpeg -quality 80 > '" + path + "'; } 2>/dev/null");
  // One reference serves both worker counts, so equality with it also proves the two runs equal to
  // each other.
  const Pnm full = reference(path);
  for (int workers : {1, 8}) {
    SCOPED_TRACE(workers);
    imftest::SchedulerScope scope(workers);
    EXPECT_EQ(failureOf([&] {
                IgcSmartPointer<ImfFileJpeg> f = openJpeg(path);
                ASSERT_TRUE(f);
                const int rows = f->rowsPerStrip(), count = f->stripCount();
                IgcSmartPointer<ImfImage> image = ImfFileOpenImage(f.get());
                IgcSmartPointer<ImfImageState> s = image->headState();
                std::vector<int> order(static_cast<size_t>(count));
                for (int i = 0; i < count; ++i) order[size_t(i)] = i;
                // Seeding with the worker count gives each of the two runs its own order,
                // repeatable from one test run to the next.
                std::shuffle(order.begin(), order.end(), std::mt19937(workers));
                // Every strip asked for at once, in a shuffled order.
                std::vector<IgcSmartPointer<ImfRasSupplier>> sups;
                // All suppliers are held before the first is waited for, so requests for strips
                // that depend on each other are outstanding together.
                for (int k : order)
                  sups.push_back(s->supplierFor(
                      IrsRasSpec(s->pixelType(), IgcRect(0, k * rows, 1000, std::min(2400, (k + 1) * rows)), 1.0)));
                for (size_t i = 0; i < sups.size(); ++i) {
                  // Supplier i was made for strip order[i]; that index picks the reference rows.
                  // The last strip is clipped to row 2400 on both sides.
                  const int k = order[i];
                  IrsRas got = imftest::computeAndCopy(sups[i].get());
                  EXPECT_EQ(maxDifference(got, rowsOf(full, k * rows, std::min(2400, (k + 1) * rows))), 0) << k;
                }
              }),
              "");
  }
}

TEST_F(ImfFileJpegPeer, AStateGivesItsDecoderOnceThenMakesTheSameOneAgain) {
  const std::string path = make("s.jpg", "cjpeg $in");
  // Declared first, the raw file is destroyed last, after the decoders that were built on its
  // plain pointer.
  IgcSmartPointer<IgcFileRaw> raw = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
  auto seed = std::make_shared<IgcFfJpegDecompressor>(raw.get());
  seed->setRowsPerRead(240);
  // One read of 240 rows leaves this decoder standing at row 240, the position the state is to
  // keep.
  auto live = std::make_unique<IgcFfJpegDecompressor>(*seed, 0);
  (void)live->readRows();
  // The state takes over the live decoder but shares the seed, from which it can make another once
  // the live one is gone.
  IgcSmartPointer<JpegDecompressor__> state(new JpegDecompressor__(std::move(live), seed));
  EXPECT_EQ(state->row(), 240);
  EXPECT_GT(state->memorySize(), 0u);
  std::unique_ptr<IgcFfJpegDecompressor> a = state->takeDecoder();
  EXPECT_FALSE(state->holdsDecoder());
  EXPECT_EQ(state->memorySize(), 0u);
  // The state is empty by now, so this second decoder has to be made again. It must stand at row
  // 240 like the first and give the same rows 240 to 480.
  std::unique_ptr<IgcFfJpegDecompressor> b = state->takeDecoder();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->nextRow(), 240);
  EXPECT_EQ(b->nextRow(), 240);
  const IrsRas ra = a->readRows(), rb = b->readRows();
  EXPECT_EQ(ra.rect(), IgcRect(0, 240, kW, 480));
  const Pnm ref = rowsOf(reference(path), 240, 480);
  EXPECT_EQ(maxDifference(ra, ref), 0);
  EXPECT_EQ(maxDifference(rb, ref), 0);
}

// Cut short and damaged copies: the open or the tiles fail, or the decoder
// fills what is missing (libjpeg's "Premature end of JPEG file"); nothing
// crashes.
TEST_F(ImfFileJpegPeer, DamagedFilesFailCleanly) {
  // Only the copy cut at 300 bytes must fail. The half file and the one with 48 flipped bits from
  // byte 600 on may still decode, so for them it is enough that the read ends.
  for (const char* maker : {"cjpeg $in", "cjpeg -progressive $in"}) {
    SCOPED_TRACE(maker);
    const std::string good = make("d.jpg", maker);
    const std::string bytes = PictavoTest::readFile(good);
    expectDamagedFilesFail(good, {
        {"header cut", bytes.substr(0, 300), true},
        {"half", bytes.substr(0, bytes.size() / 2), false},
        {"flipped", flipBits(bytes, 5, 48, 600), false},
    });
  }
}

// The size record gets the deepest DCT view that still reaches the wanted
// size in one direction, and the reduced read delivers that view as djpeg
// decodes it; a wanted size above half the image has no view.
TEST_F(ImfFileJpegPeer, TheThumbnailIsTheDeepestReducedViewThatReachesTheWantedSize) {
  // At 1000 x 700 the views are 500 x 350, 250 x 175 and 125 x 88, with 87.5 rounded up. A wish of
  // 126 x 89 misses the smallest in both directions and gets 250 x 175, while 126 x 10 is reached
  // by the height of 88 alone. For 501 x 351 even the half view is too small both ways, so the
  // result is 0 and the size stays 0 x 0.
  const std::string path = make("t.jpg", "cjpeg $in");
  IgcSmartPointer<ImfFileJpeg> f = openJpeg(path);
  ASSERT_TRUE(f);
  struct Case {
    IgcXY wanted;
    int level;
    IgcXY size;
    const char* djpegScale;
  } cases[] = {
      {IgcXY(100, 70), 2, IgcXY(125, 88), "1/8"},
      {IgcXY(126, 89), 2, IgcXY(250, 175), "1/4"},
      {IgcXY(126, 10), 2, IgcXY(125, 88), "1/8"},
      {IgcXY(300, 200), 2, IgcXY(500, 350), "1/2"},
      {IgcXY(501, 351), 0, IgcXY(0, 0), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.wanted.x) + " x " + std::to_string(c.wanted.y));
    ImfTnInfo info;
    info.wanted = c.wanted;
    EXPECT_EQ(f->thumbnailInfo(&info), c.level);
    EXPECT_EQ(IgcXY(info.width, info.height), c.size);
    // Without a view there is nothing to read or to compare.
    if (!c.djpegScale) continue;
    const IrsRas r = f->thumbnail(c.size, {});
    ASSERT_TRUE(r.buffer());
    EXPECT_EQ(r.rect().size(), c.size);
    const std::string ppm = dir_.file("t.ref.ppm");
    // Unlike reference, this asks djpeg for the fast DCT and a scale; the match with the reduced
    // read must be exact.
    sh(std::string("{ djpeg -dct fast -nosmooth -scale ") + c.djpegScale + " -pnm '" + path + "' > '" + ppm +
       "'; } 2>/dev/null");
    EXPECT_EQ(maxDifference(r, PictavoTest::readPnm(ppm)), 0);
  }
}
