// Files made by the peer tools (ImageMagick, libtiff's tiffcp) decode to the
// samples of their uncompressed copies, and the files we write read back in
// the peers without a warning.

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>

#include "Igc/Igc_Grab.h"
#include "IgcFf/IgcTiff/IgcTiff.h"
#include "IgcFf/IgcTiff/IgcTiffDir.h"
#include "IgcFf/IgcTiff/Support/IgcTiffTestFiles.h"

using namespace IgcTiffTest;

namespace {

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
        {"bw", "logo: -type bilevel -depth 1"},
    };
    for (const Base& b : bases) {
      std::string out = dir_->file(std::string(b.name) + ".tif");
      std::string log;
      ASSERT_EQ(run(convert() + " " + b.args + " -compress none " + out, &log), 0) << log;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    IgcTiff_Release();
  }
  static std::string path(const std::string& name) { return dir_->file(name); }
  static TempDir* dir_;
};
TempDir* IgcTiffPeerTest::dir_ = nullptr;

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
  const char* layouts[] = {"", "-s -r 7", "-t -w 16 -l 16", "-B", "-p separate", "-f lsb2msb -s -r 5",
                           "-p separate -t -w 32 -l 16 -B"};
  int n = 0;
  for (const char* image : images)
    for (const char* c : compressions)
      for (const char* layout : layouts) {
        std::string variant = path("v.tif"), none = path("n.tif"), log;
        std::string src = path(std::string(image) + ".tif");
        // Uncompressed data is read as it is stored, whatever its FillOrder.
        if (std::string(c) == "none" && std::string(layout).find("lsb2msb") != std::string::npos) continue;
        int made = run("tiffcp -c " + std::string(c) + " " + layout + " " + src + " " + variant, &log);
        // tiffcp itself cannot separate the planes of 16-bit samples.
        if (made != 0 && (log.find("Cannot handle different planar configuration") != std::string::npos ||
                          log.find("can only handle BitsPerSample=8") != std::string::npos))
          continue;
        ASSERT_EQ(made, 0) << log;
        // The reference keeps the bits in the file's natural order (uncompressed data is read as it is).
        ASSERT_EQ(run("tiffcp -c none -f msb2lsb " + variant + " " + none, &log), 0) << log;
        std::string what = std::string(image) + " -c " + c + " " + layout;
        std::vector<Image> a, b;
        std::string err = errorText([&] {
          a = decodeFile(variant);
          b = decodeFile(none);
        });
        ASSERT_EQ(err, "") << what;
        expectSame(a, b, what);
        ++n;
      }
  EXPECT_GE(n, 7 * 6 * 6);
}

// CCITT variants of a bilevel page made by tiffcp.
TEST_F(IgcTiffPeerTest, CcittVariantsDecodeToTheirUncompressedSamples) {
  const char* compressions[] = {"g3", "g3:2d", "g3:2d:fill", "g3:fill", "g4"};
  const char* layouts[] = {"", "-s -r 16", "-f lsb2msb", "-t -w 64 -l 64", "-B -s -r 1"};
  for (const char* c : compressions)
    for (const char* layout : layouts) {
      std::string variant = path("f.tif"), none = path("fn.tif"), log;
      ASSERT_EQ(run("tiffcp -c " + std::string(c) + " " + layout + " " + path("bw.tif") + " " + variant, &log), 0)
          << log;
      ASSERT_EQ(run("tiffcp -c none -f msb2lsb " + variant + " " + none, &log), 0) << log;
      std::string what = std::string("-c ") + c + " " + layout;
      std::vector<Image> a, b;
      ASSERT_EQ(errorText([&] {
                  a = decodeFile(variant);
                  b = decodeFile(none);
                }),
                "")
          << what;
      expectSame(a, b, what);
    }
}

// fax2tiff's files, made from the raw Group 3 and Group 4 data of one tiffcp strip.
TEST_F(IgcTiffPeerTest, Fax2tiffFilesDecodeToTheirUncompressedSamples) {
  // The first strip's bytes of a one-strip file.
  auto rawStrip = [](const std::string& tif) {
    FilePtr f = openFile(tif);
    TiffPtr t = openTiff(f);
    IgcTiffDir* d = t->directory(0, 0);
    std::string bytes(static_cast<std::size_t>(d->stripByteCounts.get(0)), '\0');
    t->readAt(d->stripOffsets.get(0), bytes.data(), static_cast<std::int64_t>(bytes.size()));
    return bytes;
  };
  std::string log;
  struct Input {
    const char* tiffcp;
    const char* flag;
  } inputs[] = {{"g3", "-3 -1"}, {"g3:2d", "-3 -2"}, {"g4", "-4"}};
  const char* outputs[] = {"-5", "-6", "-8", "-6 -p -m", "-5 -r 16", "-6 -c -r 7"};
  int made = 0;
  for (const Input& in : inputs) {
    std::string src = path("faxsrc.tif"), raw = path("fax.raw");
    ASSERT_EQ(run(std::string("tiffcp -c ") + in.tiffcp + " -r 100000 " + path("bw.tif") + " " + src, &log), 0) << log;
    writeFile(raw, rawStrip(src));
    FilePtr f = openFile(src);
    std::string width = std::to_string(openTiff(f)->directory(0, 0)->imageWidth.value());
    for (const char* out : outputs) {
      std::string fax = path("fax.tif"), none = path("faxnone.tif");
      std::string what = std::string(in.flag) + " -> " + out;
      ASSERT_EQ(run(std::string("fax2tiff ") + in.flag + " -M -X " + width + " " + out + " -o " + fax + " " + raw, &log),
                0) << what << log;
      ASSERT_EQ(run("tiffcp -c none -f msb2lsb " + fax + " " + none, &log), 0) << what << log;
      std::vector<Image> a, b;
      ASSERT_EQ(errorText([&] {
                  a = decodeFile(fax);
                  b = decodeFile(none);
                }),
                "")
          << what;
      expectSame(a, b, what);
      // From Group 3 input fax2tiff keeps the page as it was.
      if (std::string(in.tiffcp) != "g4") {
        EXPECT_TRUE(a[0].bytes == decodeFile(path("bw.tif"))[0].bytes) << what;
      }
      ++made;
    }
  }
  EXPECT_EQ(made, 18);
}

// The uncompressed reader against ImageMagick's own samples.
TEST_F(IgcTiffPeerTest, UncompressedSamplesEqualImageMagicks) {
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
    EXPECT_EQ(std::string(ours[0].bytes.begin(), ours[0].bytes.end()), theirs) << c.image << " " << c.layout;
  }
}

// Decoders of one directory share it: four threads decoding the tiles of a
// big-endian file at once (16-bit LZW and Deflate with the predictor, JPEG)
// get the tiles one thread gets, and the lossless ones the samples of the
// uncompressed copy.
TEST_F(IgcTiffPeerTest, TilesOfOneDirectoryDecodeOnFourThreadsAtOnce) {
  struct Case {
    const char* image;
    const char* compression;
    bool lossless;
  } cases[] = {{"rgb16", "lzw:2", true}, {"rgb16", "zip:2", true}, {"rgb8", "jpeg:r", false}};
  for (const Case& c : cases) {
    std::string what = std::string(c.image) + " " + c.compression;
    std::string tiled = path("mt-tiles.tif"), none = path("mt-none.tif"), log;
    ASSERT_EQ(run("tiffcp -B -t -w 16 -l 16 -c " + std::string(c.compression) + " " + path(std::string(c.image) + ".tif") +
                      " " + tiled + " && tiffcp -c none " + tiled + " " + none,
                  &log),
              0)
        << what << log;
    FilePtr f = openFile(tiled);
    TiffPtr t = openTiff(f);
    IgcTiffDir* d = t->directory(0, 0);
    const int n = d->tileCount();
    const std::size_t size = static_cast<std::size_t>(d->tileSize());
    // The tiles decoded on one thread, from a second opening of the file.
    std::vector<std::vector<unsigned char>> expected(static_cast<std::size_t>(n), std::vector<unsigned char>(size));
    {
      FilePtr f1 = openFile(tiled);
      TiffPtr t1 = openTiff(f1);
      for (int i = 0; i < n; ++i) t1->directory(0, 0)->readTile(i, expected[i].data(), static_cast<std::int64_t>(size), 0);
    }
    std::atomic<int> wrong{0}, failed{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
      threads.emplace_back([&, k] {
        std::vector<unsigned char> tile(size);
        while (!go.load()) std::this_thread::yield();
        for (int round = 0; round < 3; ++round)
          for (int j = 0; j < n; ++j) {
            int i = (j + k * 5) % n;
            if (errorText([&] { d->readTile(i, tile.data(), static_cast<std::int64_t>(size), 0); }) != "")
              ++failed;
            else if (tile != expected[static_cast<std::size_t>(i)])
              ++wrong;
          }
      });
    go = true;
    for (auto& th : threads) th.join();
    EXPECT_EQ(failed.load(), 0) << what;
    EXPECT_EQ(wrong.load(), 0) << what;
    if (c.lossless) {
      Image ours = decodeImage(d);
      std::vector<Image> peer = decodeFile(none);
      ASSERT_EQ(peer.size(), 1u);
      EXPECT_TRUE(ours.bytes == peer[0].bytes) << what;
    }
  }
}

// Our LZW strips are the bytes libtiff writes for the same samples: strips
// that end as the next code grows wider (511, 1023, 2047) or as the table
// fills, tables that fill and clear inside a strip, a ratio check that finds
// the ratio unchanged, and random data.
TEST_F(IgcTiffPeerTest, LzwStripsAreTiffcpsBytes) {
  // Bytes no two of which repeat a pair: every byte after the first emits a
  // code and makes a table entry, so a strip of n bytes ends with 257 + n entries.
  auto distinctPairs = [](int n) {
    std::mt19937 rng(11);
    std::set<int> used;
    std::vector<unsigned char> v(1, 0);
    while (static_cast<int>(v.size()) < n) {
      int c = static_cast<int>(rng() & 0xFF);
      if (used.insert(v.back() << 8 | c).second) v.push_back(static_cast<unsigned char>(c));
    }
    return v;
  };
  std::vector<std::vector<unsigned char>> rows;
  for (int n : {253, 254, 255, 765, 766, 1789, 1790, 3835, 3836, 3837, 5000}) rows.push_back(distinctPairs(n));
  // 2997 'A's, then "A" x 70 + "B" over and over: two checks of the
  // compression ratio, 10000 bytes apart, find the same ratio (1675), which
  // clears the table as a worse one does.
  rows.emplace_back(2997, 'A');
  while (rows.back().size() < 80000) {
    rows.back().insert(rows.back().end(), 70, 'A');
    rows.back().push_back('B');
  }
  std::mt19937 rng(5);
  rows.emplace_back(1 << 20);
  for (auto& b : rows.back()) b = static_cast<unsigned char>(rng() % 3 == 0 ? rng() : 7);
  for (const auto& row : rows) {
    std::string what = "width " + std::to_string(row.size());
    std::string plain = path("lzw-plain.tif"), ours = path("lzw-ours.tif"), peer = path("lzw-peer.tif"), log;
    for (int compression : {1, 5}) {
      FilePtr f = openFile(compression == 1 ? plain : ours, IgcFileRaw::ModeCreate);
      TiffPtr t(new IgcTiff(f.get(), 0, false));
      IgcTiffDir* d = t->appendDirectory();
      d->imageWidth.set(static_cast<std::int32_t>(row.size()));
      d->imageLength.set(1);
      std::int32_t eight = 8;
      d->bitsPerSample.set(1, &eight);
      d->photometric.set(1);
      d->compression.set(compression);
      d->writeStrip(0, row.data(), static_cast<std::int64_t>(row.size()));
      t->flushDirectories();
    }
    ASSERT_EQ(run("tiffcp -c lzw " + plain + " " + peer, &log), 0) << what << log;
    std::vector<std::string> strips;
    for (const std::string& p : {ours, peer}) {
      FilePtr f = openFile(p);
      TiffPtr t = openTiff(f);
      IgcTiffDir* d = t->directory(0, 0);
      ASSERT_EQ(d->stripCount(), 1) << what;
      std::string raw(static_cast<std::size_t>(d->stripByteCounts.uget(0)), '\0');
      d->readRawStripBytes(0, raw.data(), static_cast<std::int64_t>(raw.size()));
      strips.push_back(raw);
    }
    EXPECT_EQ(strips[0].size(), strips[1].size()) << what;
    EXPECT_TRUE(strips[0] == strips[1]) << what;
  }
}

TEST_F(IgcTiffPeerTest, SeveralDirectoriesAreAllRead) {
  std::string file = path("multi.tif"), log;
  ASSERT_EQ(run("tiffcp -c lzw " + path("rgb8.tif") + " " + path("gray8.tif") + " " + path("cmyk8.tif") + " " + file,
                &log), 0) << log;
  std::vector<Image> all = decodeFile(file);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].bytes, decodeFile(path("gray8.tif"))[0].bytes);
}

TEST_F(IgcTiffPeerTest, BigTiffIsNotTiff) {
  std::string file = path("big.tif"), log;
  ASSERT_EQ(run("tiffcp -8 " + path("rgb8.tif") + " " + file, &log), 0) << log;
  FilePtr f = openFile(file);
  EXPECT_EQ(errorText([&] { openTiff(f); }), "File is not TIFF format: " + file);
}

}  // namespace

namespace {

struct WriteCase {
  const char* image;
  int compression;
  int predictor;
  int t4Options;
  bool tiled;
};

// Writes img (rows packed, contiguous) with the fields of src's first directory.
void writeTiff(const std::string& out, IgcTiffDir* src, const Image& img, const WriteCase& c) {
  FilePtr f = openFile(out, IgcFileRaw::ModeCreate);
  TiffPtr t(new IgcTiff(f.get(), 0, false));
  IgcTiffDir* d = t->appendDirectory();
  d->imageWidth.set(src->imageWidth.value());
  d->imageLength.set(src->imageLength.value());
  d->bitsPerSample.set(src->bitsPerSample.count(), src->bitsPerSample.values());
  d->samplesPerPixel.set(src->samples());
  d->photometric.set(src->photometric.value());
  if (src->colorMap.present()) d->colorMap.set(src->colorMap.count(), src->colorMap.values());
  if (src->extraSamples.present()) d->extraSamples.set(src->extraSamples.count(), src->extraSamples.values());
  d->compression.set(c.compression);
  if (c.predictor) d->predictor.set(c.predictor);
  if (c.t4Options) d->t4Options.set(c.t4Options);
  d->xResolution.set(72.0);
  d->yResolution.set(200.0);
  std::uint32_t w = d->imageWidth.uvalue(), h = d->imageLength.uvalue();
  if (c.tiled) {
    d->tileWidth.set(16);
    d->tileLength.set(16);
    std::int64_t tr = d->tileRowSize();
    std::vector<unsigned char> tile(static_cast<std::size_t>(d->tileSize()));
    std::int64_t pixelBits = static_cast<std::int64_t>(d->bits()) * d->samples();
    for (std::uint32_t y = 0; y < h; y += 16)
      for (std::uint32_t x = 0; x < w; x += 16) {
        std::fill(tile.begin(), tile.end(), 0);
        std::int64_t xb = pixelBits * x / 8, n = std::min<std::int64_t>(tr, img.rowBytes - xb);
        for (std::uint32_t r = 0; r < 16 && y + r < h; ++r)
          std::memcpy(&tile[r * tr], &img.bytes[(y + r) * img.rowBytes + xb], static_cast<std::size_t>(n));
        d->writeTile(d->computeTile(x, y, 0, 0), tile.data(), static_cast<std::int64_t>(tile.size()));
      }
  } else {
    d->rowsPerStrip.set(7);
    int strips = d->stripCount();
    for (int s = 0; s < strips; ++s) {
      std::uint32_t first = 7u * s, rows = std::min<std::uint32_t>(7, h - first);
      d->writeStrip(s, &img.bytes[first * img.rowBytes], rows * img.rowBytes);
    }
  }
  t->flushDirectories();
}

}  // namespace

// Our files read in the peers without a warning; tiffcp's uncompressed copy and
// our own reader give back the samples written.
TEST_F(IgcTiffPeerTest, WrittenFilesReadInThePeersAndRoundTrip) {
  const WriteCase cases[] = {
      {"rgb8", 1, 0, 0, false},     {"rgb8", 1, 0, 0, true},      {"rgb8", 5, 0, 0, false},
      {"rgb8", 5, 2, 0, true},      {"rgb16", 5, 2, 0, false},    {"gray8", 8, 0, 0, false},
      {"rgba8", 32946, 0, 0, true}, {"cmyk8", 32773, 0, 0, false}, {"palette", 32773, 0, 0, true},
      {"palette", 5, 0, 0, false},  {"gray16", 8, 0, 0, true},    {"bw", 3, 0, 0, false},
      {"bw", 3, 0, 1, false},       {"bw", 3, 0, 5, false},       {"bw", 4, 0, 0, false},
      {"bw", 4, 0, 0, true},        {"bw", 2, 0, 0, false},       {"bw", 32771, 0, 0, false},
      {"bw", 32773, 0, 0, false},   {"bw", 5, 0, 0, true},        {"rgb8", 8, 2, 0, false},
      {"gray16", 32946, 2, 0, true},
  };
  for (const WriteCase& c : cases) {
    std::string what = std::string(c.image) + " compression " + std::to_string(c.compression) + " predictor " +
                       std::to_string(c.predictor) + " t4 " + std::to_string(c.t4Options) +
                       (c.tiled ? " tiled" : " strips");
    std::string src = path(std::string(c.image) + ".tif"), out = path("ours.tif"), none = path("ours-none.tif"), log;
    FilePtr f = openFile(src);
    TiffPtr t = openTiff(f);
    Image img = decodeImage(t->directory(0, 0));
    ASSERT_EQ(errorText([&] { writeTiff(out, t->directory(0, 0), img, c); }), "") << what;
    if (c.compression == 32771) {
      // libtiff's RLE/W reader drops its look-ahead bits at each row end, so
      // word-aligned rows are checked by our own reader alone.
      std::vector<Image> back = decodeFile(out);
      ASSERT_EQ(back.size(), 1u);
      EXPECT_TRUE(back[0].bytes == img.bytes) << what;
      continue;
    }
    EXPECT_EQ(run("tiffinfo -D " + out + " > /dev/null", &log), 0) << what << log;
    EXPECT_EQ(log, "") << what;
    EXPECT_EQ(run("tiffdump " + out + " > /dev/null", &log), 0) << what << log;
    EXPECT_EQ(log, "") << what;
    ASSERT_EQ(run("tiffcp -c none " + out + " " + none, &log), 0) << what << log;
    EXPECT_EQ(log, "") << what;
    std::vector<Image> back, peer;
    ASSERT_EQ(errorText([&] {
                back = decodeFile(out);
                peer = decodeFile(none);
              }),
              "")
        << what;
    ASSERT_EQ(back.size(), 1u);
    ASSERT_EQ(peer.size(), 1u);
    EXPECT_TRUE(back[0].bytes == img.bytes) << what;
    EXPECT_TRUE(peer[0].bytes == img.bytes) << what;
  }
}
