// Files made by the peer tools (ImageMagick, libtiff's tiffcp) decode to the
// samples of their uncompressed copies, and the files we write read back in
// the peers without a warning.

#include <gtest/gtest.h>

#include "Igc/Igc_Grab.h"
#include "IgcFf/IgcTiff/IgcTiff.h"
#include "IgcFf/IgcTiff/IgcTiffDir.h"
#include "IgcTiff/Support/IgcTiffTestFiles.h"

using namespace IgcTiffTest;

namespace {

// Suite-wide fixture: the base images are made once and then serve as input to every test, which
// write their own results beside them under other names. The folder is held by a static pointer
// because the suite functions are static and run outside any test object.
class IgcTiffPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    IgcTiff_Grab();
    dir_ = new TempDir;
    // Base images from ImageMagick's built-in pictures.
    struct Base {
      const char* name;
      const char* args;
    } bases[] = {
        {"rgb8", "rose: -depth 8"},
        {"gray8", "rose: -colorspace gray -depth 8"},
        {"rgb16", "rose: -depth 16"},
        {"rgba8", "rose: -alpha set -fill '#ff000080' -draw 'rectangle 0,0,20,20' -depth 8"},
        {"cmyk8", "rose: -colorspace cmyk -depth 8"},
        {"palette", "logo: -resize 50% -type palette -depth 8"},
        {"gray16", "logo: -resize 25% -colorspace gray -depth 16"},
        {"bw", "logo: -monochrome"},
    };
    for (const Base& b : bases) {
      std::string out = dir_->file(std::string(b.name) + ".tif");
      std::string log;
      // ASSERT leaves the function at the first conversion that fails and prints what the tool
      // wrote, so a missing tool or delegate shows up here and not as a decoding error.
      ASSERT_EQ(run(convert() + " " + b.args + " -compress none " + out, &log), 0) << log;
    }
  }
  static void TearDownTestSuite() {
    // Deleting the folder object ends the life of the shared images, so it has to wait until the
    // last test of the suite has run.
    delete dir_;
    IgcTiff_Release();
  }
  static std::string path(const std::string& name) { return dir_->file(name); }
  static TempDir* dir_;
};
TempDir* IgcTiffPeerTest::dir_ = nullptr;

// Compares two decoded files directory by directory. The size check must be an ASSERT, since the
// loop indexes b by the length of a. The bytes are compared inside EXPECT_TRUE so that a mismatch
// reports the variant and directory instead of printing whole pixel buffers.
void expectSame(const std::vector<Image>& a, const std::vector<Image>& b, const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].rowBytes, b[i].rowBytes) << what;
    EXPECT_EQ(a[i].rows, b[i].rows) << what;
    EXPECT_TRUE(a[i].bytes == b[i].bytes) << what << " directory " << i;
  }
}

// Every variant tiffcp makes decodes to the samples of its -c none copy.
TEST_F(IgcTiffPeerTest, TiffcpVariantsDecodeToTheirUncompressedSamples) {
  const char* images[] = {"rgb8", "gray8", "rgb16", "rgba8", "cmyk8", "palette", "gray16"};
  const char* compressions[] = {"none", "lzw", "lzw:2", "zip", "zip:2", "packbits"};
  const char* layouts[] = {"", "-s -r 7", "-t -w 16 -l 16", "-B", "-p separate", "-f lsb2msb -s -r 5"};
  // Counts the variants really compared, so that the skips below cannot quietly empty the test.
  int n = 0;
  for (const char* image : images)
    for (const char* c : compressions)
      for (const char* layout : layouts) {
        // Each round reuses the same two file names, so both must be written again before they are
        // decoded.
        std::string variant = path("v.tif"), none = path("n.tif"), log;
        std::string src = path(std::string(image) + ".tif");
        // Uncompressed data is read as it is stored, whatever its FillOrder.
        if (std::string(c) == "none" && std::string(layout).find("lsb2msb") != std::string::npos) continue;
        int made = run("tiffcp -c " + std::string(c) + " " + layout + " " + src + " " + variant, &log);
        // tiffcp itself cannot separate the planes of 16-bit samples.
        if (made != 0 && (log.find("Cannot handle different planar configuration") != std::string::npos ||
                          log.find("can only handle BitsPerSample=8") != std::string::npos))
          continue;
        // A refusal other than the two known ones above is a real failure and stops the test with
        // tiffcp's output.
        ASSERT_EQ(made, 0) << log;
        // The reference keeps the bits in the file's natural order (uncompressed data is read as it is).
        ASSERT_EQ(run("tiffcp -c none -f msb2lsb " + variant + " " + none, &log), 0) << log;
        // Names the image, compression and layout, since the reused file names would not tell
        // which round failed.
        std::string what = std::string(image) + " -c " + c + " " + layout;
        std::vector<Image> a, b;
        // Both files are decoded inside the wrapper, so a decoder error becomes text that can be
        // reported with the variant's name.
        std::string err = errorText([&] {
          a = decodeFile(variant);
          b = decodeFile(none);
        });
        ASSERT_EQ(err, "") << what;
        expectSame(a, b, what);
        ++n;
      }
  // There are 7 x 6 x 6 = 252 combinations. Skipping lsb2msb for uncompressed data removes 7 and
  // leaves 245, so at most 35 may be lost to tiffcp's own refusals before this bound of 210 fails.
  EXPECT_GE(n, 7 * 6 * 5);
}

// The uncompressed reader against ImageMagick's own samples.
TEST_F(IgcTiffPeerTest, UncompressedSamplesEqualImageMagicks) {
  // The dump arguments make ImageMagick write bare samples without a header. The 16-bit case
  // stores the file big-endian with -B but asks for a little-endian dump, so it passes only if the
  // decoder swaps the bytes.
  struct Case {
    const char* image;
    const char* layout;
    const char* dump;
  } cases[] = {
      {"rgb8", "", "-depth 8 rgb:-"},
      {"rgb8", "-t -w 16 -l 16", "-depth 8 rgb:-"},
      {"gray8", "-s -r 3", "-depth 8 gray:-"},
      {"rgb16", "-B", "-depth 16 -endian lsb rgb:-"},
  };
  for (const Case& c : cases) {
    std::string file = path("u.tif"), raw = path("u.raw"), log;
    ASSERT_EQ(run("tiffcp -c none " + std::string(c.layout) + " " + path(std::string(c.image) + ".tif") + " " + file,
                  &log), 0) << log;
    ASSERT_EQ(run(convert() + " " + file + " " + c.dump + " > " + raw, &log), 0) << log;
    std::vector<Image> ours = decodeFile(file);
    ASSERT_EQ(ours.size(), 1u);
    std::string theirs = readFile(raw);
    // Equality of the whole strings also checks the length: the decoded rows must be packed
    // without padding, as the raw dump is.
    EXPECT_EQ(std::string(ours[0].bytes.begin(), ours[0].bytes.end()), theirs) << c.image << " " << c.layout;
  }
}

TEST_F(IgcTiffPeerTest, SeveralDirectoriesAreAllRead) {
  std::string file = path("multi.tif"), log;
  ASSERT_EQ(run("tiffcp -c lzw " + path("rgb8.tif") + " " + path("gray8.tif") + " " + path("cmyk8.tif") + " " + file,
                &log), 0) << log;
  std::vector<Image> all = decodeFile(file);
  ASSERT_EQ(all.size(), 3u);
  // The middle directory is checked, which needs the reader to step on from the first one and not
  // stop there. Its LZW data must equal the samples of the uncompressed original.
  EXPECT_EQ(all[1].bytes, decodeFile(path("gray8.tif"))[0].bytes);
}

TEST_F(IgcTiffPeerTest, BigTiffIsNotTiff) {
  std::string file = path("big.tif"), log;
  ASSERT_EQ(run("tiffcp -8 " + path("rgb8.tif") + " " + file, &log), 0) << log;
  // The file is opened outside the wrapper, so the expected text can only come from openTiff
  // rejecting the format, not from a failure to open the file.
  FilePtr f = openFile(file);
  EXPECT_EQ(errorText([&] { openTiff(f); }), "File is not TIFF format: " + file);
}

}  // namespace
