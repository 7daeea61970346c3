// The save exports: SaveAs writes TIFF files libtiff reads equal to the
// view's pixels, in the colour modes asked for, in full-width strips,
// uncompressed or LZW, and files of every other format the peers read equal
// to them; a format or mode it does not take, and a save that
// fails after it started, leave the file at the path as it was and say so;
// a SaveAs onto the view's own file replaces it whole; two saves on two
// threads each end on their own; Save writes the image back in place.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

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
#include "api/Support/PictavoQueued.h"
#include "api/Pictavo.h"
#include "api/TwClientView.h"
#include "ImfCore/ImageStateImp__.h"
#include "ImfCore/Support/ImfTestChain.h"
#include "Irs/IrsBufAccess.h"

using PictavoTest::Pnm;
using PictavoTest::readFile;
using PictavoTest::readPnm;
namespace fs = std::filesystem;

namespace {

using pictavopeer::queued;

class PictavoSavePeer : public testing::Test {
 protected:
  static void SetUpTestSuite() { Init(); }
  static void TearDownTestSuite() { DeInit(); }
  void SetUp() override {
    src_ = file("src.tif");
    sh("convert-im6.q16 -seed 7 -size 300x200 plasma:fractal -depth 8 -type TrueColor -units PixelsPerInch "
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

  // The RGB pixels of a 300 x 200 view's image, read again from its
  // sources (none of its tiles kept).
  static std::vector<uint8_t> pixelsOf(TwClientView* v) {
    v->rec().image->headState()->imp()->purge();
    IgcSmartPointer<ImfImageState> head = v->rec().image->headState();
    const IrsRas image = imftest::readRect(head.get(), IgcRect(0, 0, 300, 200), 1.0);
    IrsRas rgb = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, image.rect()));
    rgb.convert(image);
    std::vector<uint8_t> out;
    IrsBufReadAccess<unsigned char> a;
    a.openWhole(rgb);
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 300 * 3; ++x) out.push_back(a.ptr()[std::ptrdiff_t{y} * a.rowInc() + x]);
    a.end();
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

// Every colour mode in every format: the peer reads what the format's
// writer stores for the mode. RGB: the view's colours (the lossy formats
// within their loss). Gray: gray pixels (one channel, or three equal ones)
// equal to the peer's own gray of the view within rounding. One bit: each
// pixel the top bit of the gray the engine itself writes for mode 3, exactly.
// CMYK: the inks of the engine's own conversion of the view's colours.
// Formats that store only RGB take the view's colours in every mode. The
// image a view shows afterwards is the file's.
TEST_F(PictavoSavePeer, SaveAsInEachColourModeIsWhatTheFormatStores) {
  sh("convert-im6.q16 '" + file("src.ppm") + "' -negate -grayscale Rec601Luma -depth 8 '" + file("g.pgm") + "'");
  const Pnm gray = readPnm(file("g.pgm"));
  const Pnm rgb = inverted(readPnm(file("src.ppm")));
  PictavoTest::writePnm(file("want.ppm"), rgb.bytes, rgb.width, rgb.height, 3);
  // The mean error per sample of libjpeg's own encoding of the same pixels at 95.
  sh("(cjpeg -quality 95 '" + file("want.ppm") + "' | djpeg -pnm > '" + file("ref.ppm") + "')");
  const double jpegLoss = meanError(readPnm(file("ref.ppm")).bytes, rgb.bytes) + 0.25;
  // The engine's own gray of the view, lossless, and its top bits.
  ASSERT_TRUE(saveInverted(12, 3, file("gray.png")));
  const Pnm ownGray = peerRead("pngtopam '%s'", file("gray.png"));
  ASSERT_EQ(ownGray.bytes.size(), gray.bytes.size());
  std::vector<uint8_t> bits(ownGray.bytes.size());
  for (size_t i = 0; i < bits.size(); ++i) bits[i] = ownGray.bytes[i] >= 128 ? 255 : 0;
  // The samples of a view's image in a pixel type of n 8-bit samples, by
  // the engine's own conversion.
  const auto samplesOf = [&](TwClientView* v, PixelTypeId type, int n) {
    IgcSmartPointer<ImfImageState> head = v->rec().image->headState();
    const IrsRas image = imftest::readRect(head.get(), IgcRect(0, 0, rgb.width, rgb.height), 1.0);
    IrsRas to = IrsCreateRasRaster(IrsRasSpec(type, image.rect()));
    to.convert(image);
    std::vector<uint8_t> out;
    IrsBufReadAccess<unsigned char> a;
    a.openWhole(to);
    for (int y = 0; y < rgb.height; ++y)
      for (int x = 0; x < rgb.width; ++x)
        for (int k = 0; k < n; ++k) out.push_back(a.ptr()[std::ptrdiff_t{y} * a.rowInc() + x * a.pixelInc() + k]);
    a.end();
    return out;
  };
  TwClientView* source = open(src_);
  invert(source);
  const std::vector<uint8_t> cmyk = samplesOf(source, Irs::CMYK, 4);

  enum Stores { kRgb, kGray, kBit, kCmyk };
  const char* const tiff = "tifftopnm '%s'";
  const char* const jpeg = "djpeg -pnm '%s'";
  const char* const bmp = "bmptopnm '%s'";
  const char* const eps = "gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -r300 -sDEVICE=ppmraw -sOutputFile=- '%s'";
  const char* const gif = "giftopnm '%s'";
  const char* const pict = "convert-im6.q16 'pict:%s' -depth 8 ppm:-";
  const char* const pcx = "pcxtoppm '%s'";
  const char* const png = "pngtopam '%s'";
  const char* const sct = "convert-im6.q16 'sct:%s' -depth 8 ppm:-";
  // The inks of a file, C, M, Y and K a pixel.
  // (ImageMagick reads the inks of a compressed strip of the whole image as
  // their complements: it is given the file as libtiff decodes it.)
  const char* const tiffInks =
      "tiffcp -c none '%s' '%s.plain.tif' && convert-im6.q16 'tiff:%s.plain.tif' -depth 8 cmyk:-";
  const char* const jpegInks = "convert-im6.q16 'jpeg:%s' -depth 8 cmyk:-";
  const char* const epsInks =
      "gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -r300 -sDEVICE=tiff32nc -sOutputFile='%s.inks.tif' '%s' && "
      "convert-im6.q16 'tiff:%s.inks.tif' -depth 8 cmyk:-";
  const char* const sctInks = "convert-im6.q16 'sct:%s' -depth 8 cmyk:-";
  struct Case {
    int format, mode;
    const char* ext;
    const char* peer;     // reads the file ('%s') into a PNM, or the inks for CMYK, on stdout
    Stores stores;
    double meanError;     // the mean error allowed per sample
    const char* colours;  // ImageMagick's colour space of the file, where it reads one
  } cases[] = {
      {0, 1, "tif", tiffInks, kCmyk, 0, "CMYK"},   {1, 1, "tif", tiffInks, kCmyk, 0, "CMYK"},
      {2, 1, "jpg", jpegInks, kCmyk, jpegLoss, "CMYK"},
      {7, 1, "bmp", bmp, kRgb, 0, "sRGB"},         {8, 1, "eps", epsInks, kCmyk, 0, nullptr},
      {9, 1, "gif", gif, kRgb, 10.0, "sRGB"},      {10, 1, "pct", pict, kRgb, 0, "sRGB"},
      {11, 1, "pcx", pcx, kRgb, 0, "sRGB"},        {12, 1, "png", png, kRgb, 0, "sRGB"},
      {13, 1, "sct", sctInks, kCmyk, 0, "CMYK"},

      {0, 2, "tif", tiff, kRgb, 0, "sRGB"},        {1, 2, "tif", tiff, kRgb, 0, "sRGB"},
      {2, 2, "jpg", jpeg, kRgb, jpegLoss, "sRGB"}, {7, 2, "bmp", bmp, kRgb, 0, "sRGB"},
      {8, 2, "eps", eps, kRgb, 0, nullptr},        {9, 2, "gif", gif, kRgb, 10.0, "sRGB"},
      {10, 2, "pct", pict, kRgb, 0, "sRGB"},       {11, 2, "pcx", pcx, kRgb, 0, "sRGB"},
      {12, 2, "png", png, kRgb, 0, "sRGB"},        {13, 2, "sct", sct, kRgb, 0, "sRGB"},

      {0, 3, "tif", tiff, kGray, 1.5, "Gray"},     {2, 3, "jpg", jpeg, kGray, 3.0, "Gray"},
      {7, 3, "bmp", bmp, kRgb, 0, "sRGB"},         {8, 3, "eps", eps, kGray, 1.5, nullptr},
      {9, 3, "gif", gif, kRgb, 10.0, "sRGB"},      {10, 3, "pct", pict, kRgb, 0, "sRGB"},
      {11, 3, "pcx", pcx, kRgb, 0, "sRGB"},        {12, 3, "png", png, kGray, 1.5, "Gray"},
      {13, 3, "sct", sct, kGray, 1.5, nullptr},

      {0, 4, "tif", tiff, kBit, 0, "Gray"},        {1, 4, "tif", tiff, kBit, 0, "Gray"},
      {2, 4, "jpg", jpeg, kGray, 3.0, "Gray"},     {7, 4, "bmp", bmp, kRgb, 0, "sRGB"},
      {8, 4, "eps", eps, kGray, 1.5, nullptr},     {9, 4, "gif", gif, kRgb, 10.0, "sRGB"},
      {10, 4, "pct", pict, kRgb, 0, "sRGB"},       {11, 4, "pcx", pcx, kRgb, 0, "sRGB"},
      {12, 4, "png", png, kBit, 0, "Gray"},        {13, 4, "sct", sct, kGray, 1.5, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.format) + " in mode " + std::to_string(c.mode));
    const std::string out = file("m" + std::to_string(c.mode) + "_" + std::to_string(c.format) + "." + c.ext);
    TwClientView* v = open(src_);
    invert(v);
    ASSERT_EQ(SaveAs(v, out.c_str(), c.format, c.mode, 0, 0, 0, 0, -1), TW_OK) << queued();
    if (c.colours) {
      EXPECT_EQ(sh("identify-im6.q16 -format '%[colorspace]' '" + out + "'"), c.colours);
    }
    // What the peer reads: the inks, the colours, or the gray.
    std::vector<uint8_t> got;
    if (c.stores == kCmyk) {
      char cmd[768];
      std::snprintf(cmd, sizeof cmd, c.peer, out.c_str(), out.c_str(), out.c_str());
      sh(std::string("(") + cmd + " > '" + file("inks") + "' 2>/dev/null)");
      const std::string raw = readFile(file("inks"));
      got.assign(raw.begin(), raw.end());
      ASSERT_EQ(got.size(), cmyk.size());
      if (c.meanError == 0)
        EXPECT_EQ(got, cmyk);
      else
        EXPECT_LE(meanError(got, cmyk), c.meanError);
    } else {
      // A one-bit file as 8-bit gray (a set bit white).
      const std::string peer = std::string(c.peer) + (c.stores == kBit ? " | pamdepth 255" : "");
      const Pnm read = peerRead(peer.c_str(), out);
      ASSERT_EQ(read.width, rgb.width);
      ASSERT_EQ(read.height, rgb.height);
      if (c.stores == kRgb) {
        got = read.bytes;
        ASSERT_EQ(got.size(), rgb.bytes.size());
        if (c.meanError == 0)
          EXPECT_EQ(got, rgb.bytes);
        else
          EXPECT_LE(meanError(got, rgb.bytes), c.meanError);
      } else {
        ASSERT_TRUE(read.channels == 1 || read.channels == 3) << read.channels;
        int worst = 0;
        for (size_t i = 0; i < gray.bytes.size(); ++i) {
          const uint8_t* px = &read.bytes[i * size_t(read.channels)];
          if (read.channels == 3) worst = std::max({worst, std::abs(px[0] - px[1]), std::abs(px[0] - px[2])});
          got.push_back(px[0]);
        }
        EXPECT_LE(worst, 1) << "not gray";
        if (c.stores == kBit)
          EXPECT_EQ(got, bits);
        else
          EXPECT_LE(meanError(got, gray.bytes), c.meanError);
      }
    }
    // The view's image is now the file's: read back from it (no tile of the
    // save left in memory), it is what the peer read (JPEG within the
    // difference of libjpeg's plain and smooth upsampling).
    v->rec().image->headState()->imp()->purge();
    const std::vector<uint8_t> back = c.stores == kCmyk  ? samplesOf(v, Irs::CMYK, 4)
                                      : c.stores == kRgb ? samplesOf(v, Irs::RGB, 3)
                                                         : samplesOf(v, Irs::BW, 1);
    ASSERT_EQ(back.size(), got.size());
    if (c.format >= 2 && c.format <= 6)
      EXPECT_LE(meanError(back, got), 2.5);
    else
      EXPECT_EQ(back, got);
    // Save afterwards writes into the new file, in its format: a 1-bit TIFF
    // stays one, with the view's bits.
    if (c.stores == kBit && (c.format == 0 || c.format == 1)) {
      // Turned upside down (an edit that keeps packed pixels packed).
      Flip(v, false, true);
      std::vector<uint8_t> flipped(bits.size());
      const size_t w = size_t(rgb.width), h = size_t(rgb.height);
      for (size_t y = 0; y < h; ++y)
        std::copy_n(&bits[(h - 1 - y) * w], w, &flipped[y * w]);
      EXPECT_EQ(samplesOf(v, Irs::BW, 1), flipped) << "view";
      Save(v);
      EXPECT_TRUE(IgcExceptionQueueEmpty()) << queued();
      EXPECT_NE(sh("tiffinfo '" + out + "'").find("Bits/Sample: 1"), std::string::npos);
      EXPECT_EQ(peerRead((std::string(c.peer) + " | pamdepth 255").c_str(), out).bytes, flipped);
    }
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
    EXPECT_EQ(status, TW_SAVE_WRITE_FAILED) << queued();
    EXPECT_EQ(readFile(target), "a file the user keeps");
  }
  // A file-size limit below the new file's size: the system refuses a
  // write of the LZW file's strips (-7), and the room the uncompressed file
  // takes at its creation (an extend failure, -6).
  for (int format : {1, 0}) {
    SCOPED_TRACE(format);
    struct rlimit was {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    struct rlimit small = was;
    small.rlim_cur = 50000;
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int32_t status = SaveAs(v, target.c_str(), format, 0, 0, 0, 0, 0, -1);
    setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(status, format == 1 ? TW_SAVE_WRITE_FAILED : TW_SAVE_FAILED) << queued();
    EXPECT_EQ(readFile(target), "a file the user keeps");
  }
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  // The view still shows its image, and a save of it works again.
  EXPECT_EQ(pixelsOf(v), readPnm(file("src.ppm")).bytes);
  ASSERT_EQ(SaveAs(v, target.c_str(), 1, 0, 0, 0, 0, 0, -1), TW_OK) << queued();
  EXPECT_EQ(decoded(target).bytes, readPnm(file("src.ppm")).bytes);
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
  EXPECT_EQ(SaveAs(again, src_.c_str(), 0, 0, 0, 0, 0, 0, -1), TW_SAVE_WRITE_FAILED);
  IgcFileFailSimulator::reset();
  EXPECT_EQ(readFile(src_), before);
}

// SaveAs onto the file another view shows is a save in place of that file:
// the path takes the saved pixels, the other view keeps showing the
// original's (read under a second name meanwhile, even once its pixels are
// let go), and nothing is left once it goes. A failing one leaves the file
// byte for byte.
TEST_F(PictavoSavePeer, SaveAsOntoAnotherViewsFileKeepsThatViewsPixels) {
  const std::string other = file("other.tif");
  sh("convert-im6.q16 -size 300x200 gradient:red-blue -depth 8 -type TrueColor '" + file("other.ppm") + "'");
  sh("convert-im6.q16 '" + file("other.ppm") + "' -compress lzw '" + other + "'");
  const std::string original = readFile(other);
  TwClientView* shown = open(other);
  const std::vector<uint8_t> shownPixels = readPnm(file("other.ppm")).bytes;
  ASSERT_EQ(pixelsOf(shown), shownPixels);

  TwClientView* saver = open(src_);
  invert(saver);
  // Failing first: nothing changes.
  IgcFileFailSimulator::setLimit(true, 30000);
  EXPECT_EQ(SaveAs(saver, other.c_str(), 1, 0, 0, 0, 0, 0, -1), TW_SAVE_WRITE_FAILED);
  IgcFileFailSimulator::reset();
  IgcClearExceptionQueue();
  EXPECT_EQ(readFile(other), original);
  EXPECT_EQ(pixelsOf(shown), shownPixels);

  ASSERT_EQ(SaveAs(saver, other.c_str(), 1, 0, 0, 0, 0, 0, -1), TW_OK) << queued();
  EXPECT_EQ(decoded(other).bytes, inverted(readPnm(file("src.ppm"))).bytes);
  EXPECT_EQ(pixelsOf(shown), shownPixels);
  int32_t w = 0, h = 0, bits = 0, bytes = 0;
  EXPECT_NE(GetImageData(&w, &h, &bits, &bytes, &shown), nullptr);
  EXPECT_EQ(pixelsOf(shown), shownPixels);
  EXPECT_TRUE(IgcExceptionQueueEmpty()) << queued();
  for (TwClientView*& view : views_) DeleteView(&view);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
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

// Save in place of every format a file can be made in again: after an
// operation the file at the path decodes (by the peer) to the view's
// pixels, the original is gone and nothing is left beside it. The formats
// only SaveAs writes (PICT, PCX, PNG, Scitex CT) are refused: the save
// fails, the file is as it was, byte for byte, and the view still shows its
// image. The sources are the peer's (PSD, GIF of gray levels whose
// complements it holds too) or the engine's own SaveAs of the source.
TEST_F(PictavoSavePeer, SaveInPlaceOfEachFormatKeepsTheViewsPixels) {
  sh("convert-im6.q16 -size 96x64 gradient: -posterize 16 -depth 8 -type Grayscale '" + file("levels.pgm") + "'");
  struct Case {
    const char* name;
    const char* make;  // makes the file ('%s') from src.ppm, or null: SaveAs in the format
    int saveAs;
    const char* peer;
    double meanError;
    bool refused = false;
  } cases[] = {
      {"a.tif", nullptr, 1, "tiffcp -c none '%s' '%s.plain' && tifftopnm '%s.plain'", 0},
      {"a.bmp", nullptr, 7, "bmptopnm '%s'", 0},
      {"a.jpg", nullptr, 3, "djpeg -pnm '%s'", 4.0},
      {"a.eps", nullptr, 8, "gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -r300 -sDEVICE=ppmraw -sOutputFile=- '%s'", 0},
      {"a.gif", "convert-im6.q16 LEVELS -colors 16 'gif:%s'", -1, "giftopnm '%s' | ppmtoppm", 0},
      {"a.psd", "convert-im6.q16 SRC -depth 8 'psd:%s'", -1, "convert-im6.q16 'psd:%s[0]' -depth 8 ppm:-", 0},
      {"a.png", nullptr, 12, "pngtopam '%s'", 0, true},
      {"a.pct", nullptr, 10, "convert-im6.q16 'pict:%s' -depth 8 ppm:-", 0, true},
      {"a.pcx", nullptr, 11, "pcxtoppm '%s'", 0, true},
      {"a.sct", nullptr, 13, "convert-im6.q16 'sct:%s' -depth 8 ppm:-", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_.path() / (std::string("in-") + c.name);
    fs::create_directory(folder);
    const std::string path = (folder / c.name).string();
    if (c.make) {
      std::string make = c.make;
      make.replace(make.find(make.find("LEVELS") != std::string::npos ? "LEVELS" : "SRC"),
                   make.find("LEVELS") != std::string::npos ? 6 : 3,
                   "'" + file(make.find("LEVELS") != std::string::npos ? "levels.pgm" : "src.ppm") + "'");
      char cmd[512];
      std::snprintf(cmd, sizeof cmd, make.c_str(), path.c_str());
      sh(cmd);
    } else {
      TwClientView* s = open(src_);
      ASSERT_EQ(SaveAs(s, path.c_str(), c.saveAs, 0, 0, 0, 0, 0, -1), TW_OK) << queued();
      DeleteView(&views_.back());
      views_.pop_back();
    }
    char cmd[512];
    std::snprintf(cmd, sizeof cmd, c.peer, path.c_str(), path.c_str(), path.c_str());
    const Pnm before = peerRead(cmd, path);
    ASSERT_TRUE(before.ok());
    TwClientView* v = open(path);
    invert(v);
    const std::string original = readFile(path);
    Save(v);
    if (c.refused) {
      EXPECT_NE(queued().find("Save failed. | File " + path + "-"), std::string::npos);
      EXPECT_EQ(readFile(path), original);
      int32_t w = 0, h = 0, bits = 0, bytes = 0;
      EXPECT_NE(GetImageData(&w, &h, &bits, &bytes, &v), nullptr);
      EXPECT_EQ(w, 300);
    }
    EXPECT_TRUE(IgcExceptionQueueEmpty()) << queued();
    const Pnm after = peerRead(cmd, path);
    ASSERT_EQ(after.bytes.size(), before.bytes.size());
    const Pnm want = c.refused ? before : inverted(before);
    if (c.meanError == 0)
      EXPECT_EQ(after.bytes, want.bytes);
    else
      EXPECT_LE(meanError(after.bytes, want.bytes), c.meanError);
    // The original goes with the view's last use of it; nothing else stays.
    DeleteView(&views_.back());
    views_.pop_back();
    fs::remove(path + ".plain");
    std::vector<std::string> left;
    for (int i = 0; i < 500; ++i) {
      left.clear();
      for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename());
      if (left.size() == 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(left, std::vector<std::string>{c.name});
  }
}

// A Save in place that fails part-way leaves the file byte for byte and the
// image as it was, edits included: the next Save writes them.
TEST_F(PictavoSavePeer, AFailedSaveKeepsTheFileAndTheImage) {
  const std::string path = file("edit.tif");
  fs::copy_file(src_, path);
  const std::string original = readFile(path);
  TwClientView* v = open(path);
  invert(v);
  const std::vector<uint8_t> want = inverted(readPnm(file("src.ppm"))).bytes;
  IgcFileFailSimulator::setLimit(true, 30000);
  Save(v);
  IgcFileFailSimulator::reset();
  EXPECT_NE(queued().find("Simulated write failure"), std::string::npos);
  EXPECT_EQ(readFile(path), original);
  EXPECT_EQ(pixelsOf(v), want);
  Save(v);
  EXPECT_TRUE(IgcExceptionQueueEmpty()) << queued();
  EXPECT_EQ(decoded(path).bytes, want);
  EXPECT_EQ(pixelsOf(v), want);
  for (TwClientView*& view : views_) DeleteView(&view);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A file with two alpha channels saves with status 2, however many
// operations lie over it; one with one alpha channel with 0. Either way the
// file is written with the view's colours.
TEST_F(PictavoSavePeer, SaveAsOfAFileWithTwoAlphaChannelsSaysSo) {
  sh("convert-im6.q16 -size 300x200 gradient:red-blue -depth 8 -type TrueColor '" + file("a.ppm") + "'");
  sh("vips bandjoin_const '" + file("a.ppm") + "' '" + file("two.v") + "' '255 128'");
  sh("vips copy '" + file("two.v") + "' '" + file("two.tif") + "'");
  sh("vips bandjoin_const '" + file("a.ppm") + "' '" + file("one.v") + "' 255");
  sh("vips copy '" + file("one.v") + "' '" + file("one.tif") + "'");
  ASSERT_NE(sh("tiffinfo '" + file("two.tif") + "'").find("Extra Samples: 2<"), std::string::npos);
  const Pnm rgb = readPnm(file("a.ppm"));
  struct Case {
    const char* source;
    int operations, format, status;
  } cases[] = {{"two.tif", 0, 1, TW_SAVED_MULTIPLE_ALPHA}, {"two.tif", 2, 1, TW_SAVED_MULTIPLE_ALPHA},
               {"two.tif", 1, 12, TW_SAVED_MULTIPLE_ALPHA}, {"one.tif", 1, 1, TW_OK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + std::to_string(c.operations) + " " + std::to_string(c.format));
    TwClientView* v = open(file(c.source));
    for (int i = 0; i < c.operations; ++i) invert(v);
    const std::string out = file("saved" + std::to_string(c.operations) + (c.format == 12 ? ".png" : ".tif"));
    EXPECT_EQ(SaveAs(v, out.c_str(), c.format, 0, 0, 0, 0, 0, -1), c.status) << queued();
    const Pnm got = c.format == 12 ? peerRead("pngtopam '%s' | pamchannel 0 1 2", out) : decoded(out);
    ASSERT_EQ(got.width, 300);
    ASSERT_EQ(got.channels, 3);
    EXPECT_EQ(got.bytes, c.operations % 2 ? inverted(rgb).bytes : rgb.bytes);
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
