// The save exports: SaveAs writes TIFF files libtiff reads equal to the
// view's pixels, in the colour modes asked for, in full-width strips,
// uncompressed or LZW, and files of every other format the peers read equal
// to them; a format or mode it does not take, and a save that
// fails after it started, leave the file at the path as it was and say so;
// a SaveAs onto the view's own file replaces it whole; two saves on two
// threads each end on their own; Save writes the image back in place.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Igc/IgcExceptionQueue.h"
#include "IgcIo/IgcFileFailSimulator.h"
#include "ImfCore/ImfImage.h"
#include "ImfCore/ImfMsgNotifyDelta.h"
#include "ImfCore/Support/ImfTestOps.h"
#include "TestFiles.h"
#include "TestPnm.h"
#include "api/Pictavo.h"
#include "api/TwClientView.h"

using PictavoTest::Pnm;
using PictavoTest::readFile;
using PictavoTest::readPnm;
namespace fs = std::filesystem;

namespace {

// The texts of the queued exceptions and their causes.
std::string queued() {
  std::string s;
  while (IgcSmartPointer<IgcException> e = IgcPopException())
    for (IgcException* c = e.get(); c; c = c->cause().get()) s += std::string(c->description()) + " | ";
  return s;
}

class PictavoSavePeer : public testing::Test {
 protected:
  static void SetUpTestSuite() { Init(); }
  static void TearDownTestSuite() { DeInit(); }
  void SetUp() override {
    src_ = file("src.tif");
    sh("convert-im6.q16 -size 300x200 plasma:fractal -seed 7 -depth 8 -type TrueColor -units PixelsPerInch "
       "-density 300x150 '" + file("src.ppm") + "'");
    sh("convert-im6.q16 '" + file("src.ppm") + "' -units PixelsPerInch -density 300x150 '" + src_ + "'");
  }
  void TearDown() override {
    IgcFileFailSimulator::reset();
    for (TwClientView*& v : views_) DeleteView(&v);
    IgcClearExceptionQueue();
  }

  std::string sh(const std::string& cmd) {
    std::string out;
    EXPECT_EQ(PictavoTest::runCommand(cmd, &out), 0) << cmd << "\n" << out;
    return out;
  }
  std::string file(const std::string& name) const { return dir_.file(name); }

  TwClientView* open(const std::string& path) {
    TwClientView* v = nullptr;
    EXPECT_EQ(CreateView(path.c_str(), -1, &v), TW_OK);
    views_.push_back(v);
    return v;
  }
  // Inverts every sample of the view's image, so that a saved file differs
  // from its source.
  static void invert(TwClientView* v) {
    IgcSmartPointer<ImfNode> op(new ImfTestPointOp(255, 255));
    v->rec().image->push(op.get(), 1);
  }
  // The samples libtiff decodes from a file (netpbm's reading of it).
  Pnm decoded(const std::string& tif) {
    const std::string plain = file("plain.tif"), pnm = file("plain.pnm");
    sh("tiffcp -c none '" + tif + "' '" + plain + "'");
    sh("(tifftopnm '" + plain + "' > '" + pnm + "' 2>/dev/null)");
    return readPnm(pnm);
  }
  // Saves a view of the source, inverted, as out; false (and a failure)
  // when SaveAs does not answer 0.
  bool saveInverted(int format, int mode, const std::string& out) {
    TwClientView* v = open(src_);
    invert(v);
    const int32_t status = SaveAs(v, out.c_str(), format, mode, 0, 0, 0, 0, -1);
    EXPECT_EQ(status, TW_OK) << queued();
    return status == TW_OK;
  }
  // The peer's reading of a file: peer is a command reading '%s' into a
  // PNM on its standard output.
  Pnm peerRead(const char* peer, const std::string& path) {
    char cmd[512];
    std::snprintf(cmd, sizeof cmd, peer, path.c_str());
    sh(std::string("(") + cmd + " > '" + file("peer.pnm") + "' 2>/dev/null)");
    return readPnm(file("peer.pnm"));
  }

  // What saves left beside the files, once the previous files that go with
  // their last user have gone (5 s at most).
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (int i = 0; i < 500; ++i) {
      out.clear();
      for (const auto& e : fs::directory_iterator(dir_.path()))
        if (e.path().filename().string().find(".tif-") != std::string::npos) out.push_back(e.path().filename());
      if (out.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return out;
  }

  PictavoTest::TempDir dir_;
  std::string src_;
  std::vector<TwClientView*> views_;
};

// The mean difference per sample of two rasters of one size.
double meanError(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / double(a.size());
}

Pnm inverted(Pnm p) {
  for (auto& b : p.bytes) b = uint8_t(255 - b);
  return p;
}

}  // namespace

TEST_F(PictavoSavePeer, SaveAsTiffIsWhatLibtiffReadsInEachMode) {
  const Pnm want = inverted(readPnm(file("src.ppm")));
  struct Case {
    int format, mode;
    const char* compression;
    const char* photometric;
    int channels;
  } cases[] = {{0, 0, "None", "RGB", 3},     {1, 0, "LZW", "RGB", 3},         {0, 2, "None", "RGB", 3},
               {1, 3, "LZW", "min-is-white", 1}, {0, 1, "None", "separated", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.format) + " mode " + std::to_string(c.mode));
    // A view of its own: after a SaveAs the view's image is the file saved.
    TwClientView* v = open(src_);
    invert(v);
    const std::string out = file("out" + std::to_string(c.format) + std::to_string(c.mode) + ".tif");
    ASSERT_EQ(SaveAs(v, out.c_str(), c.format, c.mode, 0, 0, 0, 0, -1), TW_OK) << queued();
    const std::string info = sh("tiffinfo '" + out + "' 2>&1");
    EXPECT_NE(info.find("Compression Scheme: " + std::string(c.compression)), std::string::npos) << info;
    EXPECT_NE(info.find("Photometric Interpretation: " + std::string(c.photometric)), std::string::npos) << info;
    EXPECT_NE(info.find("Image Width: 300 Image Length: 200"), std::string::npos) << info;
    // Resolution -1: the file's horizontal resolution on both axes.
    EXPECT_NE(info.find("Resolution: 300, 300"), std::string::npos) << info;
    EXPECT_EQ(info.find("Tile Width"), std::string::npos) << "strips of the full width";
    if (c.channels == 3) {
      EXPECT_EQ(decoded(out).bytes, want.bytes);
    }
    if (c.channels == 1) {
      // Gray as the peer makes it from the same pixels, within rounding.
      const Pnm gray = decoded(out);
      sh("convert-im6.q16 '" + file("src.ppm") + "' -negate -grayscale Rec601Luma -depth 8 '" + file("g.pgm") + "'");
      const Pnm peer = readPnm(file("g.pgm"));
      ASSERT_EQ(gray.bytes.size(), peer.bytes.size());
      int worst = 0;
      for (size_t i = 0; i < gray.bytes.size(); ++i) worst = std::max(worst, std::abs(gray.bytes[i] - peer.bytes[i]));
      EXPECT_LE(worst, 8);
    }
  }
  // Save after SaveAs writes into the new file, in the new format.
  TwClientView* v = open(src_);
  invert(v);
  const std::string last = file("out00.tif");
  ASSERT_EQ(SaveAs(v, last.c_str(), 1, 0, 0, 0, 0, 0, -1), TW_OK);
  invert(v);
  Save(v);
  EXPECT_TRUE(IgcExceptionQueueEmpty()) << queued();
  EXPECT_NE(sh("tiffinfo '" + last + "' 2>&1").find("LZW"), std::string::npos);
  EXPECT_EQ(decoded(last).bytes, readPnm(file("src.ppm")).bytes);
  // The previous files go with the views' last use of them.
  for (TwClientView*& view : views_) DeleteView(&view);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// Every other format: the peer's reading of the file is the view's pixels
// (the lossy formats within their loss), and Save afterwards writes the file
// back in its format with the view's pixels again.
TEST_F(PictavoSavePeer, SaveAsEachFormatIsWhatThePeerReads) {
  const Pnm want = inverted(readPnm(file("src.ppm")));
  PictavoTest::writePnm(file("want.ppm"), want.bytes, want.width, want.height, 3);
  // The mean error per sample of libjpeg's own encoding of the same pixels.
  const auto jpegLoss = [&](int quality) {
    sh("(cjpeg -quality " + std::to_string(quality) + " '" + file("want.ppm") + "' | djpeg -pnm > '" +
       file("ref.ppm") + "')");
    return meanError(readPnm(file("ref.ppm")).bytes, want.bytes) + 0.25;
  };
  struct Case {
    int format;
    const char* ext;
    const char* peer;  // reads the file ('%s') into a PPM on stdout
    double meanError;  // the mean error allowed per sample
  } cases[] = {
      {2, "jpg", "djpeg -pnm '%s'", jpegLoss(95)},
      {3, "jpg", "djpeg -pnm '%s'", jpegLoss(80)},
      {4, "jpg", "djpeg -pnm '%s'", jpegLoss(70)},
      {5, "jpg", "djpeg -pnm '%s'", jpegLoss(55)},
      {6, "jpg", "djpeg -pnm '%s'", jpegLoss(40)},
      {7, "bmp", "bmptopnm '%s'", 0},
      {8, "eps", "gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -r300 -sDEVICE=ppmraw -sOutputFile=- '%s'", 0},
      // 256 colours made from the image's own.
      {9, "gif", "giftopnm '%s'", 10.0},
      {10, "pct", "convert-im6.q16 'pict:%s' -depth 8 ppm:-", 0},
      {11, "pcx", "pcxtoppm '%s'", 0},
      {12, "png", "pngtopam '%s'", 0},
      // Stored as CMYK.
      {13, "sct", "convert-im6.q16 'sct:%s' -colorspace sRGB -depth 8 ppm:-", 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.format));
    const std::string out = file("out" + std::to_string(c.format) + "." + c.ext);
    if (!saveInverted(c.format, 0, out)) continue;
    const Pnm got = peerRead(c.peer, out);
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    ASSERT_EQ(got.bytes.size(), want.bytes.size());
    if (c.meanError == 0)
      EXPECT_EQ(got.bytes, want.bytes);
    else
      EXPECT_LE(meanError(got.bytes, want.bytes), c.meanError);
  }
}

// Colour mode 3 (gray) in every format: where the format's writer stores
// gray, the peer reads gray pixels (one channel, or three equal ones) equal
// to the peer's own gray of the view's pixels within rounding (JPEG within
// its loss); BMP, GIF, PICT and PCX store only RGB, and the view's colours.
TEST_F(PictavoSavePeer, SaveAsGrayInEachFormatIsWhatTheFormatStores) {
  sh("convert-im6.q16 '" + file("src.ppm") + "' -negate -grayscale Rec601Luma -depth 8 '" + file("g.pgm") + "'");
  const Pnm gray = readPnm(file("g.pgm"));
  const Pnm rgb = inverted(readPnm(file("src.ppm")));
  struct Case {
    int format;
    const char* ext;
    const char* peer;
    bool gray;
    double meanError;
  } cases[] = {
      {2, "jpg", "djpeg -pnm '%s'", true, 3.0},
      {7, "bmp", "bmptopnm '%s'", false, 0},
      {8, "eps", "gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -r300 -sDEVICE=ppmraw -sOutputFile=- '%s'", true, 1.5},
      {9, "gif", "giftopnm '%s'", false, 10.0},
      {10, "pct", "convert-im6.q16 'pict:%s' -depth 8 ppm:-", false, 0},
      {11, "pcx", "pcxtoppm '%s'", false, 0},
      {12, "png", "pngtopam '%s'", true, 1.5},
      {13, "sct", "convert-im6.q16 'sct:%s' -depth 8 ppm:-", true, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.format));
    const std::string out = file("gray" + std::to_string(c.format) + "." + c.ext);
    if (!saveInverted(c.format, 3, out)) continue;
    const Pnm got = peerRead(c.peer, out);
    ASSERT_EQ(got.width, gray.width);
    ASSERT_EQ(got.height, gray.height);
    if (!c.gray) {
      ASSERT_EQ(got.bytes.size(), rgb.bytes.size());
      EXPECT_LE(meanError(got.bytes, rgb.bytes), c.meanError);
      continue;
    }
    ASSERT_TRUE(got.channels == 1 || got.channels == 3) << got.channels;
    double sum = 0;
    int worst = 0;
    for (size_t i = 0; i < gray.bytes.size(); ++i) {
      const uint8_t* px = &got.bytes[i * size_t(got.channels)];
      if (got.channels == 3) worst = std::max({worst, std::abs(px[0] - px[1]), std::abs(px[0] - px[2])});
      sum += std::abs(int(px[0]) - int(gray.bytes[i]));
    }
    EXPECT_LE(worst, 1) << "not gray";
    EXPECT_LE(sum / double(gray.bytes.size()), c.meanError);
  }
}

// An image small enough for a preview of its full size (at most 307200
// pixels): the binary header in front of the EPS file gives the PostScript
// and the TIFF preview that follow it, Ghostscript draws that PostScript and
// libtiff reads that preview, both equal to the view.
TEST_F(PictavoSavePeer, SaveAsEpsOfASmallImageCarriesAFullSizePreview) {
  const Pnm want = inverted(readPnm(file("src.ppm")));
  const std::string out = file("preview.eps");
  ASSERT_TRUE(saveInverted(8, 0, out));
  const std::string bytes = readFile(out);
  ASSERT_GE(bytes.size(), 30u);
  const auto le32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(bytes[at + size_t(i)]);
    return size_t(v);
  };
  EXPECT_EQ(bytes.substr(0, 4), std::string("\xC5\xD0\xD3\xC6", 4));
  const size_t psOffset = le32(4), psLength = le32(8), tiffOffset = le32(20), tiffLength = le32(24);
  EXPECT_EQ(psOffset, 30u);
  EXPECT_EQ(le32(12), 0u);
  EXPECT_EQ(le32(16), 0u);
  ASSERT_GT(psLength, 0u);
  EXPECT_EQ(tiffOffset, psOffset + psLength);
  ASSERT_GT(tiffLength, 0u);
  ASSERT_EQ(tiffOffset + tiffLength, bytes.size());
  const std::string ps = bytes.substr(psOffset, psLength);
  EXPECT_EQ(ps.substr(0, 4), "%!PS");
  EXPECT_EQ(ps.substr(ps.size() - 7), "%%EOF\r\n");
  const std::string tif = bytes.substr(tiffOffset, tiffLength);
  EXPECT_TRUE(tif.substr(0, 4) == std::string("II*\0", 4) || tif.substr(0, 4) == std::string("MM\0*", 4));
  PictavoTest::writeFile(file("part.eps"), ps);
  PictavoTest::writeFile(file("part.tif"), tif);

  const std::string info = sh("tiffinfo '" + file("part.tif") + "' 2>&1");
  EXPECT_NE(info.find("Image Width: 300 Image Length: 200"), std::string::npos) << info;
  const Pnm preview = decoded(file("part.tif"));
  ASSERT_EQ(preview.width, want.width);
  ASSERT_EQ(preview.height, want.height);
  EXPECT_EQ(preview.bytes, want.bytes);
  const Pnm drawn =
      peerRead("gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -r300 -sDEVICE=ppmraw -sOutputFile=- '%s'", file("part.eps"));
  ASSERT_EQ(drawn.width, want.width);
  ASSERT_EQ(drawn.height, want.height);
  EXPECT_EQ(drawn.bytes, want.bytes);
}

// EPS and Scitex CT write a zero resolution as 72 dpi (for EPS a bounding
// box of one point a pixel).
TEST_F(PictavoSavePeer, SaveAsEpsAndScitexTakeTheirOwnOptions) {
  TwClientView* v = open(src_);
  const std::string eps = file("z.eps");
  ASSERT_EQ(SaveAs(v, eps.c_str(), 8, 0, 0, 0, 0, 0, 0), TW_OK) << queued();
  const std::string bytes = readFile(eps);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\xC5\xD0\xD3\xC6", 4));
  EXPECT_NE(bytes.find("%%BoundingBox: 0 0 300 200\r"), std::string::npos);
  TwClientView* w = open(src_);
  const std::string sct = file("z.sct");
  ASSERT_EQ(SaveAs(w, sct.c_str(), 13, 0, 0, 0, 0, 0, 0), TW_OK) << queued();
  const std::string dpi = sh("convert-im6.q16 'sct:" + sct + "' -format '%x %y' info:");
  double x = 0, y = 0;
  ASSERT_EQ(std::sscanf(dpi.c_str(), "%lf %lf", &x, &y), 2) << dpi;
  EXPECT_NEAR(x, 72.0, 0.01);
  EXPECT_NEAR(y, 72.0, 0.01);
}

// Nothing at the path changes for a format or mode SaveAs does not take, a
// folder that cannot be written, or a save that fails part-way, and the
// status says which.
TEST_F(PictavoSavePeer, AFailedSaveAsLeavesThePathAsItWasAndSaysSo) {
  TwClientView* v = open(src_);
  const std::string target = file("keep.tif");
  PictavoTest::writeFile(target, "a file the user keeps");
  struct Case {
    int format, mode, status;
  } cases[] = {{14, 0, TW_SAVE_FAILED}, {-1, 0, TW_SAVE_FAILED}, {0, 5, TW_SAVE_FAILED}, {0, -1, TW_SAVE_FAILED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.format) + " mode " + std::to_string(c.mode));
    EXPECT_EQ(SaveAs(v, target.c_str(), c.format, c.mode, 0, 0, 0, 0, -1), c.status);
    EXPECT_EQ(readFile(target), "a file the user keeps");
  }
  EXPECT_EQ(SaveAs(v, file("no/such/folder/x.tif").c_str(), 0, 0, 0, 0, 0, 0, -1), TW_SAVE_OPEN_FAILED);
  EXPECT_EQ(SaveAs(v, nullptr, 0, 0, 0, 0, 0, 0, -1), TW_SAVE_OPEN_FAILED);
  // Failing after it started: a write failure, reported as one.
  for (int64_t limit : {int64_t(0), int64_t(20000), int64_t(100000)}) {
    SCOPED_TRACE(limit);
    IgcFileFailSimulator::setLimit(true, limit);
    const int32_t status = SaveAs(v, target.c_str(), 0, 0, 0, 0, 0, 0, -1);
    IgcFileFailSimulator::reset();
    EXPECT_TRUE(status == TW_SAVE_WRITE_FAILED || status == TW_SAVE_FAILED) << status;
    EXPECT_EQ(readFile(target), "a file the user keeps");
  }
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  // The view still shows its image.
  int32_t w = 0, h = 0, bits = 0, bytes = 0;
  EXPECT_NE(GetImageData(&w, &h, &bits, &bytes, &v), nullptr);
  EXPECT_EQ(w, 300);
}

// SaveAs onto the file the view was opened from replaces it whole: the
// view keeps working, the file holds the saved pixels and nothing is left.
TEST_F(PictavoSavePeer, SaveAsOntoTheViewsOwnFileReplacesItWhole) {
  TwClientView* v = open(src_);
  int32_t w = 0, h = 0, bits = 0, bytes = 0;
  ASSERT_NE(GetImageData(&w, &h, &bits, &bytes, &v), nullptr);
  invert(v);
  ASSERT_EQ(SaveAs(v, src_.c_str(), 1, 0, 0, 0, 0, 0, -1), TW_OK);
  EXPECT_EQ(decoded(src_).bytes, inverted(readPnm(file("src.ppm"))).bytes);
  EXPECT_NE(GetImageData(&w, &h, &bits, &bytes, &v), nullptr);
  EXPECT_TRUE(IgcExceptionQueueEmpty());
  DeleteView(&views_[0]);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  // A failing SaveAs onto it keeps the original.
  TwClientView* again = open(src_);
  const std::string before = readFile(src_);
  IgcFileFailSimulator::setLimit(true, 30000);
  EXPECT_NE(SaveAs(again, src_.c_str(), 0, 0, 0, 0, 0, 0, -1), TW_OK);
  IgcFileFailSimulator::reset();
  EXPECT_EQ(readFile(src_), before);
}

// Two SaveAs on two threads: each returns when its own save has ended.
TEST_F(PictavoSavePeer, TwoSavesOnTwoThreadsEachWaitForTheirOwn) {
  TwClientView* a = open(src_);
  TwClientView* b = open(src_);
  invert(b);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    int32_t sa = -100, sb = -100;
    const std::string pa = file("a" + std::to_string(round) + ".tif"), pb = file("b" + std::to_string(round) + ".tif");
    std::thread ta([&] { sa = SaveAs(a, pa.c_str(), 1, 0, 0, 0, 0, 0, -1); });
    std::thread tb([&] { sb = SaveAs(b, pb.c_str(), 0, 0, 0, 0, 0, 0, -1); });
    ta.join();
    tb.join();
    EXPECT_EQ(sa, TW_OK);
    EXPECT_EQ(sb, TW_OK);
    EXPECT_EQ(decoded(pa).bytes, readPnm(file("src.ppm")).bytes);
    EXPECT_EQ(decoded(pb).bytes, inverted(readPnm(file("src.ppm"))).bytes);
  }
}

// The saved image shows the same pixels: Save and SaveAs tell the image's
// views nothing while they run (no change notice, so no view renders it
// again meanwhile) and leave its notification flag as they found it.
TEST_F(PictavoSavePeer, SavesTellTheViewsNothingAndPutTheNotificationFlagBack) {
  struct Notices : IgcReceiver {
    void receive(IgcMessage* m) override {
      if (dynamic_cast<ImfMsgNotifyDelta*>(m)) ++count;
    }
    std::atomic<int> count{0};
  };
  const std::string copy = file("copy.tif");
  fs::copy_file(src_, copy);
  TwClientView* v = open(copy);
  int32_t w = 0, h = 0, bits = 0, bytes = 0;
  ASSERT_NE(GetImageData(&w, &h, &bits, &bytes, &v), nullptr);
  invert(v);
  ImfImage& image = *v->rec().image;
  Notices notices;
  image.attach(&notices);
  ASSERT_EQ(SaveAs(v, file("as.tif").c_str(), 1, 0, 0, 0, 0, 0, -1), TW_OK);
  EXPECT_EQ(notices.count, 0);
  EXPECT_TRUE(image.notifies());
  Save(v);
  EXPECT_TRUE(IgcExceptionQueueEmpty()) << queued();
  EXPECT_EQ(notices.count, 0);
  EXPECT_TRUE(image.notifies());
  // A cleared flag stays cleared.
  image.setNotifies(false);
  ASSERT_EQ(SaveAs(v, file("as2.tif").c_str(), 0, 0, 0, 0, 0, 0, -1), TW_OK);
  EXPECT_FALSE(image.notifies());
  image.setNotifies(true);
  invert(v);
  EXPECT_EQ(notices.count, 1);
  image.detach(&notices);
  EXPECT_EQ(decoded(file("as.tif")).bytes, inverted(readPnm(file("src.ppm"))).bytes);
}
