// JPEG inside TIFF: tiffcp's JPEG files decode to the samples libjpeg gives
// for their streams, our JPEG files read in libtiff without a warning and in
// our reader as libtiff decodes them, and damaged streams end in exceptions.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "Igc/Igc_Grab.h"
#include "IgcFf/IgcTiff/IgcTiff.h"
#include "IgcFf/IgcTiff/IgcTiffCompressorJPEG.h"
#include "IgcFf/IgcTiff/IgcTiffDir.h"
#include "IgcFf/IgcTiff/Support/IgcTiffTestFiles.h"

using namespace IgcTiffTest;

namespace {

// Checks the JPEG codec in both directions against libtiff's command-line tools. The suite makes
// uncompressed base TIFFs once; each test then derives JPEG files from them, with tiffcp in one
// and writeJpegTiff in the other. Each JPEG file is decoded by decodeFile and by a peer tool that
// leaves an uncompressed copy, and the two results must match byte for byte. A looser mean
// difference against the base image catches a decode that both sides get equally wrong. Cases
// reuse the same file names in the shared directory, so they must run one after another.
class IgcTiffJpegPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    IgcTiff_Grab();
    dir_ = new TempDir;
    struct Base {
      const char* name;
      const char* args;
    } bases[] = {
        {"rgb8", "rose: -depth 8"},
        {"gray8", "rose: -colorspace gray -depth 8"},
        {"logo8", "logo: -resize 30% -depth 8 -type truecolor"},
        {"cmyk8", "rose: -colorspace cmyk -depth 8"},
    };
    for (const Base& b : bases) {
      std::string log;
      // A failed ASSERT returns from SetUpTestSuite at once, so later base images are not made.
      // The bases are uncompressed so that JPEG is the only lossy step in the comparisons.
      ASSERT_EQ(run(convert() + " " + b.args + " -compress none " + dir_->file(std::string(b.name) + ".tif"), &log), 0)
          << log;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    IgcTiff_Release();
  }
  static std::string path(const std::string& name) { return dir_->file(name); }
  // Owned by the suite: made in SetUpTestSuite, deleted in TearDownTestSuite. It is static because
  // both of those are.
  static TempDir* dir_;
};
TempDir* IgcTiffJpegPeerTest::dir_ = nullptr;

// libtiff's RGB(A) reading of a file: YCbCr JPEG data converted by libjpeg
// (its RGB colour mode), other data as stored; 3 samples a pixel.
Image libtiffRgb(const std::string& in, const std::string& out) {
  std::string log;
  // -n leaves out alpha, so the row size can match our three-sample decode; -c none keeps the
  // converted samples exact.
  EXPECT_EQ(run("tiff2rgba -n -c none " + in + " " + out, &log), 0) << log;
  std::vector<Image> v = decodeFile(out);
  // EXPECT rather than ASSERT, since ASSERT cannot return from a function with a result. On
  // failure the caller gets an empty Image, or the first of several.
  EXPECT_EQ(v.size(), 1u);
  return v.empty() ? Image{} : v[0];
}

int maxDifference(const Image& a, const Image& b) {
  // 1000 is beyond any difference of two bytes (at most 255), so in a failure message it means the
  // sizes differ. Two empty images give 0 here, unlike in meanDifference.
  if (a.bytes.size() != b.bytes.size()) return 1000;
  int m = 0;
  for (std::size_t i = 0; i < a.bytes.size(); ++i) m = std::max(m, std::abs(int(a.bytes[i]) - int(b.bytes[i])));
  return m;
}

double meanDifference(const Image& a, const Image& b) {
  // Empty input would divide by zero below; 1000 also fails each limit the tests set.
  if (a.bytes.size() != b.bytes.size() || a.bytes.empty()) return 1000;
  double s = 0;
  for (std::size_t i = 0; i < a.bytes.size(); ++i) s += std::abs(int(a.bytes[i]) - int(b.bytes[i]));
  return s / static_cast<double>(a.bytes.size());
}

}  // namespace

// tiffcp's JPEG variants (JPEGTables and abbreviated streams): YCbCr files
// decode to libjpeg's RGB (tiff2rgba), the others to the stored samples
// (tiffcp -c none, which takes libjpeg's samples as they are).
TEST_F(IgcTiffJpegPeerTest, TiffcpJpegDecodesAsLibjpeg) {
  struct Case {
    const char* image;
    const char* args;
    // Chooses the reference: tiff2rgba when true, tiffcp -c none when false.
    bool ycbcr;
  } cases[] = {
      {"rgb8", "-c jpeg -r 64", true},
      {"rgb8", "-c jpeg -r 16", true},
      {"rgb8", "-c jpeg:90 -t -w 32 -l 32", true},
      {"logo8", "-c jpeg -t -w 64 -l 16", true},
      {"logo8", "-c jpeg -r 32", true},
      {"rgb8", "-c jpeg:r -r 64", false},
      {"rgb8", "-c jpeg:r -r 8", false},
      {"rgb8", "-c jpeg:r -t -w 16 -l 16", false},
      {"gray8", "-c jpeg -r 64", false},
      {"gray8", "-c jpeg -r 8 -B", false},
      {"gray8", "-c jpeg -t -w 32 -l 16", false},
      {"cmyk8", "-c jpeg -r 16", false},
  };
  for (const Case& c : cases) {
    std::string what = std::string(c.image) + " " + c.args, variant = path("j.tif"), ref = path("jr.tif"), log;
    ASSERT_EQ(run("tiffcp " + std::string(c.args) + " " + path(std::string(c.image) + ".tif") + " " + variant, &log), 0)
        << what << log;
    Image ours, peer;
    // An ASSERT inside the lambda leaves only the lambda, so the checks after it still run,
    // perhaps on empty images. The outer ASSERT stops the test on an exception.
    ASSERT_EQ(errorText([&] {
                std::vector<Image> v = decodeFile(variant);
                ASSERT_EQ(v.size(), 1u);
                ours = v[0];
                if (c.ycbcr) {
                  peer = libtiffRgb(variant, ref);
                } else {
                  ASSERT_EQ(run("tiffcp -c none " + variant + " " + ref, &log), 0) << log;
                  peer = decodeFile(ref)[0];
                }
              }),
              "")
        << what;
    // Equal bytes alone would not show that both sides agree on the row length.
    EXPECT_EQ(ours.rowBytes, peer.rowBytes) << what;
    // Compared inside EXPECT_TRUE so that a failure prints the largest difference and not both
    // pixel buffers.
    EXPECT_TRUE(ours.bytes == peer.bytes) << what << " max difference " << maxDifference(ours, peer);
    // And near the original samples (lossy).
    std::vector<Image> orig = decodeFile(path(std::string(c.image) + ".tif"));
    EXPECT_LT(meanDifference(ours, orig[0]), 12.0) << what;
  }
}

namespace {

struct WriteCase {
  const char* image;
  int photometric;  // 0: the source's
  bool tiled;
  // The encoder wants multiples of 8, or of 16 where 2x2 subsampling is set. 1000 is a multiple of
  // 8 taller than the image, giving a single strip.
  int tile;  // tile side, or rows per strip
  bool tablesInTiles;
  int quality;
};

// Writes img (packed rows, contiguous) as JPEG with the fields of src.
void writeJpegTiff(const std::string& out, IgcTiffDir* src, const Image& img, const WriteCase& c) {
  // Declared before t, which holds its raw pointer, so the file outlives the IgcTiff.
  FilePtr f = openFile(out, IgcFileRaw::ModeCreate);
  TiffPtr t(new IgcTiff(f.get(), 0, false));
  t->setJpegTilesIncludeTables(c.tablesInTiles);
  t->setJpegQuality(c.quality);
  IgcTiffDir* d = t->appendDirectory();
  d->imageWidth.set(src->imageWidth.value());
  d->imageLength.set(src->imageLength.value());
  d->bitsPerSample.set(src->bitsPerSample.count(), src->bitsPerSample.values());
  d->samplesPerPixel.set(src->samples());
  d->photometric.set(c.photometric ? c.photometric : src->photometric.value());
  // img stays RGB even here; the conversion to YCbCr belongs to the encoder. Subsampling of 2x2
  // makes the coded blocks 16 pixels square.
  if (c.photometric == 6) {
    const std::int32_t ss[2] = {2, 2};
    d->yCbCrSubSampling.set(2, ss);
  }
  d->compression.set(7);
  d->xResolution.set(72.0);
  d->yResolution.set(72.0);
  std::uint32_t w = d->imageWidth.uvalue(), h = d->imageLength.uvalue();
  if (c.tiled) {
    const std::uint32_t side = static_cast<std::uint32_t>(c.tile);
    d->tileWidth.set(c.tile);
    d->tileLength.set(c.tile);
    std::int64_t tr = d->tileRowSize();
    std::vector<unsigned char> tile(static_cast<std::size_t>(d->tileSize()));
    // Samples equal bytes only because the images written here have 8 bits a sample.
    std::int64_t pixelBytes = d->samples();
    for (std::uint32_t y = 0; y < h; y += side)
      for (std::uint32_t x = 0; x < w; x += side) {
        // Edge tiles are filled only in part, so without this they would carry pixels of the tile
        // before.
        std::fill(tile.begin(), tile.end(), 0);
        // Cuts the copy at the right edge. With 70 RGB pixels a row (210 bytes) and 16-pixel
        // tiles, x = 64 gives xb = 192 and n = min(48, 18) = 18.
        std::int64_t xb = pixelBytes * x, n = std::min<std::int64_t>(tr, img.rowBytes - xb);
        for (std::uint32_t r = 0; r < side && y + r < h; ++r)
          std::memcpy(&tile[r * tr], &img.bytes[(y + r) * img.rowBytes + xb], static_cast<std::size_t>(n));
        d->writeTile(d->computeTile(x, y, 0, 0), tile.data(), static_cast<std::int64_t>(tile.size()));
      }
  } else {
    const std::uint32_t rps = static_cast<std::uint32_t>(c.tile);
    d->rowsPerStrip.set(c.tile);
    int strips = d->stripCount();
    for (int s = 0; s < strips; ++s) {
      // The last strip holds just the rows left: with h = 46 and rps = 16, strip 2 starts at row
      // 32 and has 14 rows.
      std::uint32_t first = rps * s, rows = std::min<std::uint32_t>(rps, h - first);
      d->writeStrip(s, &img.bytes[first * img.rowBytes], rows * img.rowBytes);
    }
  }
  // Comes after the last strip or tile, so the directory is written with all of them in place.
  t->flushDirectories();
}

}  // namespace

// Our JPEG files: libtiff reads them without a warning, decodes them as our
// reader does, and the samples stay near the originals.
TEST_F(IgcTiffJpegPeerTest, WrittenJpegFilesReadInLibtiffAsInOurReader) {
  const WriteCase cases[] = {
      {"rgb8", 0, false, 16, false, 75},  {"rgb8", 0, false, 8, true, 75},   {"rgb8", 6, false, 16, false, 75},
      {"rgb8", 6, false, 64, true, 90},   {"rgb8", 6, true, 16, false, 75},  {"rgb8", 6, true, 32, true, 50},
      {"rgb8", 0, true, 16, false, 75},   {"gray8", 0, false, 8, false, 75}, {"gray8", 0, true, 16, true, 75},
      {"logo8", 6, true, 64, false, 85},  {"logo8", 0, false, 1000, false, 75}, {"cmyk8", 0, false, 16, false, 75},
  };
  for (const WriteCase& c : cases) {
    std::string what = std::string(c.image) + " photometric " + std::to_string(c.photometric) +
                       (c.tiled ? " tiles " : " strips ") + std::to_string(c.tile) +
                       (c.tablesInTiles ? " tables in each" : " JPEGTables") + " q" + std::to_string(c.quality);
    std::string src = path(std::string(c.image) + ".tif"), out = path("ours.tif"), ref = path("ours-ref.tif"), log;
    // f and t stay open through the write, because writeJpegTiff copies its fields from this
    // directory.
    FilePtr f = openFile(src);
    TiffPtr t = openTiff(f);
    Image img = decodeImage(t->directory(0, 0));
    ASSERT_EQ(errorText([&] { writeJpegTiff(out, t->directory(0, 0), img, c); }), "") << what;
    // -D makes tiffinfo decompress the image data too, not just list the tags. Its normal output
    // is thrown away, so text left in log is a complaint.
    EXPECT_EQ(run("tiffinfo -D " + out + " > /dev/null", &log), 0) << what << log;
    EXPECT_EQ(log, "") << what;
    EXPECT_EQ(run("tiffdump " + out + " > /dev/null", &log), 0) << what << log;
    EXPECT_EQ(log, "") << what;
    {
      FilePtr of = openFile(out);
      TiffPtr ot = openTiff(of);
      IgcTiffDir* od = ot->directory(0, 0);
      // The tables go either in the JPEGTables field or in each stream, not both.
      EXPECT_EQ(od->jpegTables.present(), !c.tablesInTiles) << what;
    }
    Image back, peer;
    ASSERT_EQ(errorText([&] {
                back = decodeFile(out)[0];
                // YCbCr files are compared as RGB, since that is what our reader returns for them.
                if (c.photometric == 6) {
                  peer = libtiffRgb(out, ref);
                } else {
                  ASSERT_EQ(run("tiffcp -c none " + out + " " + ref, &log), 0) << log;
                  EXPECT_EQ(log, "") << what;
                  peer = decodeFile(ref)[0];
                }
              }),
              "")
        << what;
    EXPECT_TRUE(back.bytes == peer.bytes) << what << " max difference " << maxDifference(back, peer);
    // Quality 50 loses more, so it gets the wider limit of 12; the cases from 75 up must stay
    // under 9.
    EXPECT_LT(meanDifference(back, img), c.quality >= 75 ? 9.0 : 12.0) << what;
  }
}
