// The point-operation exports on 1-bit TIFF files (made here by netpbm and
// by ImageMagick): each export either does what its operator does with
// 1-bit samples (Invert flips every bit, the adjustments without a 1-bit
// rule keep them) or is refused with its operator's message; the view's
// pixels against the peer's reading of the file, and Save in place writes
// what the view shows, read back by libtiff.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Igc/IgcExceptionQueue.h"
#include "ImfCore/ImageStateImp__.h"
#include "ImfCore/ImfImage.h"
#include "ImfCore/Support/ImfTestChain.h"
#include "Irs/IrsBufAccess.h"
#include "TestFiles.h"
#include "TestPnm.h"
#include "api/Support/PictavoQueued.h"
#include "api/Pictavo.h"
#include "api/TwClientView.h"

namespace {

constexpr int kW = 203, kH = 77;  // rows of 1-bit pixels end inside a byte

using Bytes = std::vector<uint8_t>;

using pictavopeer::queued;
using pictavopeer::queuedOtherThan;

class PictavoOneBitPeer : public testing::Test {
 protected:
  static void SetUpTestSuite() { Init(); }
  static void TearDownTestSuite() { DeInit(); }

  void SetUp() override {
    Bytes gray(size_t(kW) * kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) gray[size_t(y) * kW + x] = uint8_t((x * 5 + y * 3 + (x * y) % 37) & 0xFF);
    PictavoTest::writePnm(file("src.pgm"), gray, kW, kH, 1);
  }
  void TearDown() override {
    DeleteView(&view_);
    IgcClearExceptionQueue();
  }

  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string sh(const std::string& cmd) {
    std::string out;
    EXPECT_EQ(PictavoTest::runCommand(cmd, &out), 0) << cmd << "\n" << out;
    return out;
  }
  // libtiff's reading of a file, as 8-bit gray (a white pixel 255).
  Bytes decoded(const std::string& tif) {
    const std::string plain = file("plain.tif"), pgm = file("plain.pgm");
    sh("tiffcp -c none '" + tif + "' '" + plain + "'");
    sh("(tifftopnm '" + plain + "' | pamdepth 255 > '" + pgm + "') 2>/dev/null");
    const PictavoTest::Pnm p = PictavoTest::readPnm(pgm);
    EXPECT_EQ(p.width, kW);
    EXPECT_EQ(p.height, kH);
    EXPECT_EQ(p.channels, 1);
    return p.bytes;
  }
  // The view's image read again from its sources (no tile kept), as 8-bit
  // gray by the engine's own conversion.
  static Bytes pixelsOf(TwClientView* v) {
    v->rec().image->headState()->imp()->purge();
    IgcSmartPointer<ImfImageState> head = v->rec().image->headState();
    const IrsRas image = imftest::readRect(head.get(), IgcRect(0, 0, kW, kH), 1.0);
    IrsRas to = IrsCreateRasRaster(IrsRasSpec(Irs::BW, image.rect()));
    to.convert(image);
    Bytes out;
    IrsBufReadAccess<unsigned char> a;
    a.openWhole(to);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) out.push_back(a.ptr()[std::ptrdiff_t{y} * a.rowInc() + x * a.pixelInc()]);
    a.end();
    return out;
  }

  // The queued texts, waited for (5 s at most) until they hold text: a
  // failing tile queues its exception after its waiters are told.
  static std::string queuedWith(const std::string& text) {
    std::string s;
    for (int i = 0; i < 500 && s.find(text) == std::string::npos; ++i) {
      s += queued();
      if (s.find(text) == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return s;
  }
  // Whether the view's image fails to give its pixels (its tiles fail).
  static bool tilesFail(TwClientView* v) {
    IgcSmartPointer<ImfImageState> head = v->rec().image->headState();
    IgcSmartPointer<ImfRasSupplier> s = head->supplierFor(IrsRasSpec(head->pixelType(), IgcRect(0, 0, kW, kH), 1.0));
    if (!s) return true;
    IgcWaiter w(s.get());
    return !w.wait(IgcPriRank::class3Half);
  }

  PictavoTest::TempDir dir_;
  TwClientView* view_ = nullptr;
};

// The 1-bit files: the engine's own save of a gray TIFF in the 1-bit mode,
// dithered by netpbm and by ImageMagick (black is zero), and one whose zero
// is white; and the netpbm one turned into a 1-bit image by ChangePixelType.
struct Fixture {
  const char* what;
  const char* command;  // '%s' the source PGM, '%o' the TIFF; null: the engine's
  bool toOneBit = false;
};
const Fixture kFixtures[] = {
    {"engine", nullptr},
    {"netpbm", "pamditherbw -threshold '%s' | pamtotiff -none > '%o'"},
    {"ImageMagick", "convert-im6.q16 '%s' -monochrome -depth 1 -compress none '%o'"},
    {"min-is-white", "convert-im6.q16 '%s' -monochrome -compress Group4 'tiff:%o.g4' && tiffcp -c none '%o.g4' '%o'"},
    {"netpbm in 1 bit", "pamditherbw -threshold '%s' | pamtotiff -none > '%o'", true},
};

std::string fill(std::string s, const std::string& in, const std::string& out) {
  for (size_t p; (p = s.find("%s")) != std::string::npos;) s.replace(p, 2, in);
  for (size_t p; (p = s.find("%o")) != std::string::npos;) s.replace(p, 2, out);
  return s;
}

const int8_t kBalance[9] = {20, -10, 5, 30, -40, 0, -20, 10, 60};
const TwLevelsSpec kLevels[2] = {{10, 240, 1.4, 250, 5}, {0, 200, 1.0, 255, 0}};
const TwLevelsSpec kInverting = {0, 255, 1.0, 0, 255};  // the output range reversed

// What an export does: flips every pixel, keeps them, is refused (pushes
// nothing, its message queued), pushes a node whose tiles fail; or changes
// them by its 8-bit rule (not checked here), drawing afresh (a random one).
enum Does { kFlips, kKeeps, kRefused, kFailsTiles, kChanges, kRandom };

struct PointExport {
  const char* what;
  std::function<void(TwClientView*)> op;
  Does oneBit;  // on an image held in 1 bit
  Does gray;    // on one held as 8-bit gray (a 1-bit TIFF as it reads)
  const char* message = nullptr;  // the refusal's or the tiles' failure's
};

const std::vector<PointExport>& pointExports() {
  static int8_t selective[40];
  static uint8_t curve[256];
  static const std::vector<PointExport> table = [] {
    for (int i = 0; i < 40; ++i) selective[i] = int8_t((i * 37) % 101 - 50);
    for (int i = 0; i < 256; ++i) curve[i] = uint8_t(255 - i);
    return std::vector<PointExport>{
        {"Invert", [](TwClientView* v) { Invert(v); }, kFlips, kFlips},
        {"GammaCorrection", [](TwClientView* v) { GammaCorrection(v, 40); }, kKeeps, kKeeps},
        {"Threshold", [](TwClientView* v) { Threshold(v, 100); }, kKeeps, kKeeps},
        {"Posterize", [](TwClientView* v) { Posterize(v, 2); }, kKeeps, kKeeps},
        {"Solarize", [](TwClientView* v) { Solarize(v, 128); }, kKeeps, kChanges},
        {"HueSaturation", [](TwClientView* v) { HueSaturation(v, 60, 30, 10); }, kKeeps, kKeeps},
        {"SelectiveColor", [](TwClientView* v) { SelectiveColor(v, selective, 1); }, kKeeps, kKeeps},
        {"ColorBalance", [](TwClientView* v) { ColorBalance(v, kBalance, 1); }, kKeeps, kKeeps},
        {"DeSaturate", [](TwClientView* v) { DeSaturate(v); }, kKeeps, kKeeps},
        {"AddNoise", [](TwClientView* v) { AddNoise(v, 30, 0, 0); }, kKeeps, kRandom},
        {"CenterSpot", [](TwClientView* v) { CenterSpot(v, 40, 30, 10.7); }, kKeeps, kChanges},
        {"UnsharpMask", [](TwClientView* v) { UnsharpMask(v, 150, 2, 3); }, kKeeps, kKeeps},
        {"Levels", [](TwClientView* v) { Levels(v, 2, kLevels); }, kKeeps, kChanges},
        {"Levels inverting", [](TwClientView* v) { Levels(v, 1, &kInverting); }, kFlips, kFlips},
        {"BrightnessContrast", [](TwClientView* v) { BrightnessContrast(v, 20, 30); }, kRefused, kChanges,
         "ImfOp_BrightnessContrast for 8-bit and 16-bit components only."},
        // Mirrored for a gray image, the inverting table stays one.
        {"Curves", [](TwClientView* v) { Curves(v, curve, nullptr, nullptr, nullptr); }, kFailsTiles, kFlips,
         "16 bit filter not supported."},
    };
  }();
  return table;
}

}  // namespace

// Each point export on each 1-bit image: the view's pixels against the
// peer's reading of the file under the export's rule, then Save in place
// and the file read back by libtiff (1 bit a sample still where the file
// is held in 1 bit), and opened again.
TEST_F(PictavoOneBitPeer, EachPointExportDoesItsRuleOrIsRefused) {
  sh("convert-im6.q16 '" + file("src.pgm") + "' -compress none '" + file("gray.tif") + "'");
  for (const Fixture& f : kFixtures) {
    const std::string source = file(std::string(f.what) + ".tif");
    if (f.command) {
      sh(fill(f.command, file("src.pgm"), source));
      ASSERT_NE(sh("tiffinfo '" + source + "'").find("Bits/Sample: 1"), std::string::npos) << f.what;
    }
    for (const PointExport& e : pointExports()) {
      SCOPED_TRACE(std::string(e.what) + " on the " + f.what + " image");
      // A path of its own for each case: the engine may still hold the file
      // that a deleted view had at a path, and show its pixels for a file
      // copied to that path afterwards.
      const std::string path = file(std::string(f.what) + "-" + e.what + ".tif");
      if (f.command) {
        sh("cp '" + source + "' '" + path + "'");
        ASSERT_EQ(CreateView(path.c_str(), -1, &view_), TW_OK);
        if (f.toOneBit) {
          ChangePixelType(view_, 4);
          ASSERT_EQ(view_->rec().image->headProps()->pixelType(), IrsPixelType(Irs::BW1));
        }
      } else {
        ASSERT_EQ(CreateView(file("gray.tif").c_str(), -1, &view_), TW_OK);
        ASSERT_EQ(SaveAs(view_, path.c_str(), 0, 4, 0, 0, 0, 0, -1), TW_OK) << queued();
        ASSERT_EQ(view_->rec().image->headProps()->pixelType(), IrsPixelType(Irs::BW1));
      }
      ASSERT_NE(sh("tiffinfo '" + path + "'").find("Bits/Sample: 1"), std::string::npos);
      const bool oneBit = view_->rec().image->headProps()->pixelType().dataType() == IgcDtBit1Id;
      const Does does = oneBit ? e.oneBit : e.gray;
      const Bytes original = decoded(path);
      ASSERT_EQ(pixelsOf(view_), original) << "as opened";
      const int steps = UndoLength(view_);
      e.op(view_);
      if (does == kRefused) {
        EXPECT_EQ(UndoLength(view_), steps) << "a refused export pushes nothing";
        EXPECT_NE(queued().find(e.message), std::string::npos);
        EXPECT_EQ(pixelsOf(view_), original);
      } else if (does == kFailsTiles) {
        EXPECT_EQ(UndoLength(view_), steps + 1);
        // The export posts nothing; the view's render may already have met
        // the failing tiles and posted their failure.
        EXPECT_EQ(queuedOtherThan(e.message), "");
        EXPECT_TRUE(tilesFail(view_));
        // The view's render may post the tiles' failure, or the waiter above
        // may have taken it: whichever, it leaves the queue here.
        queuedWith(e.message);
        // A save of tiles that fail is no success: the file keeps its bits.
        Save(view_);
        EXPECT_NE(queuedWith(e.message).find(e.message), std::string::npos) << "the save fails";
        EXPECT_EQ(decoded(path), original);
        DeleteView(&view_);
        continue;
      } else {
        EXPECT_EQ(UndoLength(view_), steps + 1);
        Bytes want = original;
        if (does == kFlips)
          for (uint8_t& v : want) v = uint8_t(255 - v);
        if (does == kFlips || does == kKeeps) {
          EXPECT_EQ(pixelsOf(view_), want) << "the view";
        }
        EXPECT_TRUE(IgcExceptionQueueEmpty()) << queued();
      }
      const Bytes shown = pixelsOf(view_);
      Save(view_);
      EXPECT_TRUE(IgcExceptionQueueEmpty()) << queued();
      // A file the engine holds in 1 bit is written in 1 bit again (a save in
      // place writes the pixel type of the file it replaces).
      if (oneBit && !f.toOneBit) {
        EXPECT_NE(sh("tiffinfo '" + path + "'").find("Bits/Sample: 1"), std::string::npos);
      }
      const Bytes saved = decoded(path);
      if (does != kRandom) {
        EXPECT_EQ(saved, shown) << "the saved file";
      }
      DeleteView(&view_);
      // Opened again, the file shows what was saved.
      ASSERT_EQ(CreateView(path.c_str(), -1, &view_), TW_OK);
      EXPECT_EQ(pixelsOf(view_), saved) << "opened again";
      DeleteView(&view_);
    }
  }
}

// The display of the 1-bit image at zoom 1 and 1/4 (the reduced levels
// computed from the reduced input): inverted, each displayed sample is the
// complement of the one before, within the rounding of the reduction.
TEST_F(PictavoOneBitPeer, InvertShowsTheComplementAtEveryZoom) {
  sh("convert-im6.q16 '" + file("src.pgm") + "' -compress none '" + file("gray.tif") + "'");
  ASSERT_EQ(CreateView(file("gray.tif").c_str(), -1, &view_), TW_OK);
  ASSERT_EQ(SaveAs(view_, file("bits.tif").c_str(), 0, 4, 0, 0, 0, 0, -1), TW_OK) << queued();
  ASSERT_EQ(view_->rec().image->headProps()->pixelType(), IrsPixelType(Irs::BW1));
  const auto show = [this](double zoom) {
    ApplyZoom(view_, 96 * zoom);
    int32_t w = 0, h = 0, bits = 0, size = 0;
    GetImageData(&w, &h, &bits, &size, &view_);
    ApplyZoom(view_, 96 * zoom);
    const uint8_t* p = GetImageData(&w, &h, &bits, &size, &view_);
    return p && size > 0 ? Bytes(p, p + size) : Bytes();
  };
  for (double zoom : {1.0, 0.25}) {
    SCOPED_TRACE(zoom);
    const Bytes before = show(zoom);
    ASSERT_FALSE(before.empty());
    Invert(view_);
    const Bytes after = show(zoom);
    ASSERT_EQ(after.size(), before.size());
    int worst = 0, flipped = 0;
    for (size_t i = 0; i < before.size(); ++i) {
      worst = std::max(worst, std::abs(255 - before[i] - after[i]));
      flipped += before[i] != after[i];
    }
    EXPECT_LE(worst, zoom == 1.0 ? 0 : 1);
    EXPECT_GT(flipped, int(before.size() / 2));
    Clear(view_, 1);
    EXPECT_EQ(show(zoom), before) << "undone";
  }
  EXPECT_TRUE(IgcExceptionQueueEmpty()) << queued();
}
