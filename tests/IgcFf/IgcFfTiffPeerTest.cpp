// The TIFF codec against libtiff's tools, ImageMagick and vips: every
// variant tiffcp makes of a few images reads, unit by unit, synchronously
// and through requests, to the samples of `tiffcp -c none` of the same file.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfTiff.h"
#include "IgcFf/IgcTiff/IgcTiffDir.h"
#include "IgcFf/IgcTiff/Support/IgcTiffTestFiles.h"
#include "IgcIo/IgcIoReceiver.h"
#include "IgcIo/IgcIoRequest.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsRas.h"

using namespace IgcTiffTest;

namespace {

// Compares what IgcFfTiff reads with what libtiff decodes. The fixture makes source images once
// with ImageMagick; each test turns them into a TIFF variant with tiffcp or vips and passes it to
// check(), which has tiffcp write an uncompressed reference. expected() unpacks that reference and
// readLevel() collects the codec's tiles or strips, both into Samples, so that maxDiff() can
// compare them value by value. For reads through requests, Waiter blocks the test thread until the
// request calls dispose, because the returned raster is not to be looked at before then.
class Waiter : public IgcIoReceiver {
 public:
  void requestDone(IgcIoRequest*) override {}
  void requestIssued(IgcIoRequest*) override {}
  void dispose(IgcIoRequest*) override {
    std::lock_guard<std::mutex> l(m_);
    done_ = true;
    // Notifying under the lock matters because the Waiter is a local of readLevel: wait() cannot
    // return, and the object cannot be destroyed, until notify_all is over and the lock released.
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> l(m_);
    // The flag covers a request that finishes before wait() is called; without it that
    // notification would be lost and the wait would not end.
    cv_.wait(l, [&] { return done_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
};

// An image of one level as samples per pixel (colour, then alpha), file order.
struct Samples {
  int w = 0, h = 0, n = 0;
  // Plain int, so that 16-bit samples fit and -1 can mark a value nobody has stored.
  std::vector<int> v;
  // Pixels are interleaved and rows have no padding. With w = 150 and n = 3, at(2, 1, 1) is
  // element (150 + 2) * 3 + 1 = 457. Indices are not checked; callers clip first.
  int& at(int x, int y, int c) { return v[(static_cast<std::size_t>(y) * w + x) * n + c]; }
};

// What the codec should give for a reference directory (uncompressed, contiguous).
Samples expected(IgcTiffDir* d, bool alpha) {
  Image img = decodeImage(d);
  Samples s;
  s.w = static_cast<int>(d->imageWidth.uvalue());
  s.h = static_cast<int>(d->imageLength.uvalue());
  const int spp = d->samples(), bits = d->bits();
  const bool palette = d->photometric.value() == 3;
  // The TIFF photometric codes: 3 is palette, expanded to RGB; 5 is separated inks; 2 is RGB and 6
  // is YCbCr; the rest count as one gray component.
  int colour = palette ? 3 : d->photometric.value() == 5 ? 4 : (d->photometric.value() == 2 || d->photometric.value() == 6) ? 3 : 1;
  s.n = colour + (alpha ? 1 : 0);
  s.v.assign(static_cast<std::size_t>(s.w) * s.h * s.n, 0);
  // A TIFF colour map lists all reds, then all greens, then all blues. With 4 bits there are 16
  // entries, so the green of index 5 is entry 21. Entries have 16 bits, and the shift by 8 below
  // brings them to the codec's 8.
  const int entries = palette ? 1 << bits : 0;
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      const unsigned char* row = &img.bytes[static_cast<std::size_t>(y * img.rowBytes)];
      auto sample = [&](int k) -> int {
        // Index of the sample within its row. For 1 bit, sample 10 is bit 5 of byte 1, highest bit
        // first, widened to 0 or 255; for 4 bits, even samples take the high half of the byte.
        const std::int64_t i = std::int64_t{x} * spp + k;
        if (bits == 1) return (row[i >> 3] >> (7 - (i & 7))) & 1 ? 255 : 0;
        if (bits == 4) return (row[i >> 1] >> (i & 1 ? 0 : 4)) & 15;
        if (bits == 16) {
          std::uint16_t v;
          // Copying avoids a misaligned read; it takes the two bytes in the machine's own order.
          std::memcpy(&v, row + 2 * i, 2);
          return v;
        }
        return row[i];
      };
      if (palette) {
        const int i = sample(0);
        for (int c = 0; c < 3; ++c) s.at(x, y, c) = d->colorMap.get(c * entries + i) >> 8;
      } else {
        for (int c = 0; c < colour; ++c) s.at(x, y, c) = sample(c);
        // Alpha is taken to be the first sample after the colours.
        if (alpha) s.at(x, y, colour) = sample(colour);
      }
    }
  return s;
}

// Puts a read raster's samples (file order) into s.
void place(Samples& s, IrsRas r) {
  // Rasters may arrive still encoded or in BGR order; both are brought to the plain order that
  // expected() uses.
  if (r.buffer()->valueCase() == Irs::Encoded) r = IrsRasDecoded(r);
  if (r.pixelType() == IrsPixelType(Irs::BGR)) r = r.converted(Irs::RGB);
  const IgcRect rect = r.rect();
  const int colour = r.pixelType().numColorComponents();
  const bool sixteen = r.pixelType().dataType() == IgcDtBit16Id;
  auto put = [&](auto& a, auto& m) {
    // Tiles at the right and bottom edges reach past the image: with 128-pixel tiles, the sixth
    // tile of a 700-pixel row spans 640 to 768 and is cut at 700.
    for (int y = rect.y0; y < std::min(rect.y1, s.h); ++y)
      for (int x = rect.x0; x < std::min(rect.x1, s.w); ++x) {
        for (int c = 0; c < colour && c < s.n; ++c)
          s.at(x, y, c) = a.ptr()[(y - rect.y0) * a.rowInc() + (x - rect.x0) * a.pixelInc() + c];
        // The alpha access has a buffer just when it was opened below, which needs both a spare
        // slot in s and alpha in the raster. Otherwise the slot keeps its -1 and the comparison
        // fails.
        if (m.buffer()) s.at(x, y, colour) = m.ptr()[(y - rect.y0) * m.rowInc() + (x - rect.x0) * m.pixelInc()];
      }
  };
  if (sixteen) {
    IrsBufReadAccess<unsigned short> a;
    a.openWhole(r);
    IrsBufAlphaReadAccess<unsigned short> m;
    if (s.n > colour && r.hasAlpha()) m.openWhole(r);
    put(a, m);
  } else {
    IrsBufReadAccess<unsigned char> a;
    a.openWhole(r);
    IrsBufAlphaReadAccess<unsigned char> m;
    if (s.n > colour && r.hasAlpha()) m.openWhole(r);
    put(a, m);
  }
}

// Every unit of a level, read synchronously (and through requests when the level takes them).
Samples readLevel(IgcFfTiff& codec, int level, bool async, int n) {
  const IgcRect lr = codec.levelRect(level);
  const IgcXY unit = codec.tileDim(level);
  Samples s;
  s.w = lr.x1;
  s.h = lr.y1;
  s.n = n;
  // No sample is negative, so a pixel that no unit covers shows up as a difference.
  s.v.assign(static_cast<std::size_t>(s.w) * s.h * s.n, -1);
  // A unit is read if it starts inside the image, so partial ones count: 150 by 100 pixels in
  // units of 64 by 48 gives 3 by 3.
  for (int ty = 0; ty * unit.y < s.h; ++ty)
    for (int tx = 0; tx * unit.x < s.w; ++tx) {
      if (async) {
        IgcSmartPointer<IgcIoRequest> request(new IgcIoRequest);
        Waiter waiter;
        // The receiver is attached before the read starts, so that completion cannot be missed.
        request->attachReceiver(&waiter);
        // This call takes a rectangle in pixels, while readRect below takes the unit's column and
        // row.
        IrsRas r = codec.readLevelRect(IgcRect(tx * unit.x, ty * unit.y, (tx + 1) * unit.x, (ty + 1) * unit.y), level,
                                       {}, request.get());
        waiter.wait();
        EXPECT_EQ(request->state(), IgcIoRequestState::Done);
        place(s, r);
      } else {
        place(s, codec.readRect(IgcXY(tx, ty), level));
      }
    }
  return s;
}

// Largest difference of two images of one shape; INT_MAX when their shapes
// differ. Lossy data (tolerance above 0) is compared by its mean difference
// times 10, since decoders upsample chroma each their own way at edges.
int maxDiff(const Samples& a, const Samples& b, int tolerance = 0) {
  if (a.w != b.w || a.h != b.h || a.n != b.n) return INT_MAX;
  int m = 0;
  double sum = 0;
  for (std::size_t i = 0; i < a.v.size(); ++i) {
    m = std::max(m, std::abs(a.v[i] - b.v[i]));
    sum += std::abs(a.v[i] - b.v[i]);
  }
  // One difference above 64 fails outright, as the tolerances used stay at 20 or less. Otherwise
  // ten times the mean is cut to a whole number, so tolerance 20 admits a mean below 2.1 and 3
  // admits one below 0.4.
  if (tolerance > 0) return m > 64 ? m : static_cast<int>(10 * sum / std::max<std::size_t>(1, a.v.size()));
  return m;
}

class IgcFfTiffPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    IgcTiff_Grab();
    dir_ = new TempDir;
    const std::string c = convert() + " rose: -resize 150x100! ";
    // The exclamation mark forces 150 by 100 whatever the proportions. Neither side is a multiple
    // of the tile sizes used later, so edge tiles are exercised.
    const std::string cmds[] = {
        c + "-depth 8 -compress none " + src("rgb"),
        c + "-colorspace gray -depth 8 -compress none " + src("gray"),
        c + "-depth 16 -compress none " + src("rgb16"),
        c + "-colorspace gray -depth 16 -compress none " + src("gray16"),
        c + "-alpha set -channel A -fx 'i/w' +channel -depth 8 -compress none " + src("rgba"),
        c + "-colorspace cmyk -depth 8 -compress none " + src("cmyk"),
        c + "-colors 16 -type palette -depth 8 -compress none " + src("pal4"),
        c + "-colors 200 -type palette -depth 8 -compress none " + src("pal8"),
        c + "-monochrome -depth 1 -type bilevel -compress none " + src("bw"),
    };
    for (const std::string& cmd : cmds) ASSERT_EQ(run(cmd), 0) << cmd;
  }
  static void TearDownTestSuite() {
    delete dir_;
    IgcTiff_Release();
  }
  static std::string src(const std::string& name) { return dir_->file(name + ".tif"); }
  static TempDir* dir_;

  // Reads every level of path through the codec and compares with the reference.
  void check(const std::string& path, int tolerance) {
    const std::string ref = path + ".none.tif";
    // expected() indexes contiguous samples with the highest bit first, so both are forced here.
    // For JPEG the reference is libtiff's own decoding, which is why those cases carry a
    // tolerance.
    ASSERT_EQ(run("tiffcp -c none -p contig -f msb2lsb " + path + " " + ref), 0);
    FilePtr f = openFile(path);
    IgcFfTiff codec;
    ASSERT_EQ(errorText([&] { codec.open(f.get(), nullptr); }), "");
    FilePtr rf = openFile(ref);
    TiffPtr rt = openTiff(rf);
    int index = 0;
    // Levels run from the highest exponent down while index counts the file's directories up, so
    // the file must store its images from largest to smallest.
    for (int level = codec.highestLevel().exponent(); level >= codec.lowestLevel().exponent(); --level, ++index) {
      SCOPED_TRACE(level);
      IgcTiffDir* want = rt->directory(index, 0);
      ASSERT_TRUE(want);
      Samples e = expected(want, codec.hasAlpha());
      Samples sync;
      ASSERT_EQ(errorText([&] { sync = readLevel(codec, level, false, e.n); }), "");
      EXPECT_LE(maxDiff(sync, e, tolerance), tolerance);
      if (codec.canReadAsync(level)) {
        Samples async;
        ASSERT_EQ(errorText([&] { async = readLevel(codec, level, true, e.n); }), "");
        EXPECT_LE(maxDiff(async, e, tolerance), tolerance);
      }
    }
  }
};
TempDir* IgcFfTiffPeerTest::dir_ = nullptr;

TEST_F(IgcFfTiffPeerTest, EveryTiffcpVariantReadsToItsUncompressedSamples) {
  const struct {
    const char* source;
    const char* args;
    int tolerance;
  } cases[] = {
      {"rgb", "-c none", 0},
      {"rgb", "-c none -r 7", 0},
      {"rgb", "-c lzw:2", 0},
      {"rgb", "-c zip:2 -r 16", 0},
      {"rgb", "-c packbits -B", 0},
      {"rgb", "-c lzw -t -w 64 -l 48", 0},
      {"rgb", "-c none -t -w 64 -l 64 -B", 0},
      {"rgb", "-c none -p separate", 0},
      {"rgb", "-c lzw -p separate -t -w 32 -l 32", 0},
      {"rgb", "-c jpeg -r 16", 20},
      {"rgb", "-c jpeg -t -w 64 -l 64", 20},
      {"gray", "-c jpeg -r 32", 3},
      {"gray", "-c zip -L", 0},
      {"rgb16", "-c lzw:2 -B", 0},
      {"rgb16", "-c none -t -w 32 -l 32", 0},
      {"gray16", "-c zip:2", 0},
      {"rgba", "-c none", 0},
      {"rgba", "-c lzw -t -w 64 -l 64", 0},
      {"cmyk", "-c none", 0},
      {"cmyk", "-c packbits -t -w 32 -l 32", 0},
      {"pal4", "-c none", 0},
      {"pal4", "-c lzw", 0},
      {"pal8", "-c none", 0},
      {"pal8", "-c packbits -t -w 32 -l 32", 0},
      {"bw", "-c none", 0},
      {"bw", "-c g3", 0},
      {"bw", "-c g3:2d -f lsb2msb", 0},
      {"bw", "-c g4 -t -w 64 -l 64", 0},
      {"bw", "-c packbits -B", 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + c.args);
    // The number keeps variants apart, and with them the references that check() names after them.
    const std::string out = dir_->file("v" + std::to_string(n++) + ".tif");
    ASSERT_EQ(run(std::string("tiffcp ") + c.args + " " + src(c.source) + " " + out), 0);
    // A failed ASSERT inside check() leaves that function alone, so the loop carries on with the
    // remaining variants.
    check(out, c.tolerance);
  }
}

TEST_F(IgcFfTiffPeerTest, VipsPyramidsReadLevelByLevel) {
  const struct {
    const char* args;
    int tolerance;
  } cases[] = {{"--compression none", 0}, {"--compression deflate --predictor horizontal", 0}, {"--compression jpeg", 20}};
  int n = 0;
  const std::string big = dir_->file("big.tif");
  ASSERT_EQ(run(convert() + " rose: -resize 700x500! -depth 8 -compress none " + big), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string out = dir_->file("p" + std::to_string(n++) + ".tif");
    ASSERT_EQ(run("vips tiffsave " + big + " " + out + " --tile --pyramid --tile-width 128 --tile-height 128 " + c.args), 0);
    FilePtr f = openFile(out);
    IgcFfTiff codec;
    ASSERT_EQ(errorText([&] { codec.open(f.get(), nullptr); }), "");
    // 700 by 500 halves to 350 by 250 and then 175 by 125, so at least two reductions are
    // required; otherwise a file read as a single level could pass check().
    EXPECT_LE(codec.lowestLevel().exponent(), -2);
    check(out, c.tolerance);
  }
}

}  // namespace
