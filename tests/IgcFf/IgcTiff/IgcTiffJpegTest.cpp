// JPEG inside TIFF without peers: the encoder's refusals, JPEGTables made
// once by concurrent tile encoders, and damaged or lying JPEG data.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "Igc/Igc_Grab.h"
#include "IgcFf/IgcTiff/IgcTiff.h"
#include "IgcFf/IgcTiff/IgcTiffCompressor.h"
#include "IgcFf/IgcTiff/IgcTiffCompressorJPEG.h"
#include "IgcFf/IgcTiff/IgcTiffDir.h"
#include "IgcFf/Jpeg/Support/IgcJpegTestFiles.h"
#include "IgcFf/IgcTiff/Support/IgcTiffTestFiles.h"

using namespace IgcTiffTest;

namespace {

class IgcTiffJpegTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { IgcTiff_Grab(); }
  static void TearDownTestSuite() { IgcTiff_Release(); }
  TempDir tmp_;
};

constexpr std::uint32_t kW = 40, kH = 30;

// A smooth RGB picture, rows packed.
std::vector<unsigned char> picture(int samples) {
  std::vector<unsigned char> p(kW * kH * samples);
  for (std::uint32_t y = 0; y < kH; ++y)
    for (std::uint32_t x = 0; x < kW; ++x)
      for (int s = 0; s < samples; ++s) p[(y * kW + x) * samples + s] = static_cast<unsigned char>(x * 5 + y * 3 + s * 60);
  return p;
}

struct Layout {
  int photometric = 2;
  int samples = 3;
  int bits = 8;
  std::uint32_t rowsPerStrip = 0;  // 0: tiles
  std::uint32_t tile = 16;
  bool tablesInTiles = false;
};

IgcTiffDir* newDir(IgcTiff* t, const Layout& l) {
  t->setJpegTilesIncludeTables(l.tablesInTiles);
  IgcTiffDir* d = t->appendDirectory();
  d->imageWidth.set(kW);
  d->imageLength.set(kH);
  std::int32_t bits[4] = {l.bits, l.bits, l.bits, l.bits};
  d->bitsPerSample.set(l.samples, bits);
  d->samplesPerPixel.set(l.samples);
  d->photometric.set(l.photometric);
  d->compression.set(7);
  if (l.photometric == 6) {
    const std::int32_t ss[2] = {2, 2};
    d->yCbCrSubSampling.set(2, ss);
  }
  if (l.rowsPerStrip) {
    d->rowsPerStrip.set(static_cast<std::int32_t>(l.rowsPerStrip));
  } else {
    d->tileWidth.set(static_cast<std::int32_t>(l.tile));
    d->tileLength.set(static_cast<std::int32_t>(l.tile));
  }
  return d;
}

// Writes the picture in strips; the file's bytes.
std::string writeStrips(const std::string& path, const Layout& l) {
  std::vector<unsigned char> p = picture(l.samples);
  {
    FilePtr f = openFile(path, IgcFileRaw::ModeCreate);
    TiffPtr t(new IgcTiff(f.get(), 0, false));
    IgcTiffDir* d = newDir(t.get(), l);
    std::int64_t line = d->scanlineSize();
    for (int s = 0; s < d->stripCount(); ++s) {
      std::uint32_t first = l.rowsPerStrip * s, rows = std::min(l.rowsPerStrip, kH - first);
      d->writeStrip(s, &p[first * line], rows * line);
    }
    t->flushDirectories();
  }
  return readFile(path);
}

// The offset of tag's first value (inline) in the first directory of a little-endian file.
std::size_t entryValue(const std::string& b, std::uint16_t tag) {
  auto u16 = [&](std::size_t at) { return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8); };
  std::size_t ifd = std::uint8_t(b[4]) | std::uint8_t(b[5]) << 8 | std::uint8_t(b[6]) << 16 | std::uint32_t(std::uint8_t(b[7])) << 24;
  for (std::size_t i = 0, n = u16(ifd); i < n; ++i) {
    std::size_t e = ifd + 2 + 12 * i;
    if (u16(e) == tag) return e + 8;
  }
  return 0;
}

std::uint32_t get32(const std::string& b, std::size_t at) {
  return std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8 | std::uint8_t(b[at + 2]) << 16 |
         std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (8 * i));
}

// The first strip decoded (the text of the exception, or "").
std::string decodeFirstStrip(const std::string& path, std::vector<unsigned char>* out = nullptr) {
  return errorText([&] {
    FilePtr f = openFile(path);
    TiffPtr t = openTiff(f);
    IgcTiffDir* d = t->directory(0, 0);
    std::vector<unsigned char> buf(static_cast<std::size_t>(d->stripSize()));
    d->readEncodedStrip(0, buf.data(), static_cast<std::int64_t>(buf.size()));
    if (out) *out = buf;
  });
}

}  // namespace

// The encoder's refusals, with their texts.
TEST_F(IgcTiffJpegTest, EncoderSetupRefusals) {
  struct Case {
    Layout layout;
    const char* text;
    std::int32_t h = 2, v = 2;  // YCbCrSubSampling
  } cases[] = {
      {{3, 1, 8, 8, 16, false}, "IgcTiff (JPEGSetupEncode): PhotometricInterpretation 3 not allowed for JPEG"},
      {{4, 1, 8, 8, 16, false}, "IgcTiff (JPEGSetupEncode): PhotometricInterpretation 4 not allowed for JPEG"},
      {{6, 3, 8, 0, 100, false}, "IgcTiff (JPEGSetupEncode): JPEG tile height must be multiple of 16"},
      {{2, 3, 8, 0, 20, false}, "IgcTiff (JPEGSetupEncode): JPEG tile height must be multiple of 8"},
      {{2, 3, 16, 8, 16, false}, "IgcTiff (JPEGSetupEncode): BitsPerSample 16 not allowed for JPEG"},
      {{2, 3, 8, 10, 16, false}, "IgcTiff (JPEGSetupEncode): RowsPerStrip must be multiple of 8 for JPEG"},
      {{6, 3, 8, 8, 16, false}, "IgcTiff (JPEGSetupEncode): RowsPerStrip must be multiple of 16 for JPEG"},
      // The tile's height goes by the vertical factor, its width by the horizontal one.
      {{6, 3, 8, 0, 24, false}, "IgcTiff (JPEGSetupEncode): JPEG tile height must be multiple of 16", 1, 2},
      {{6, 3, 8, 0, 24, false}, "IgcTiff (JPEGSetupEncode): JPEG tile width must be multiple of 16", 2, 1},
      {{6, 3, 8, 0, 16, false}, "", 1, 2},
  };
  for (const Case& c : cases) {
    FilePtr f = openFile(tmp_.file("refused.tif"), IgcFileRaw::ModeCreate);
    TiffPtr t(new IgcTiff(f.get(), 0, false));
    IgcTiffDir* d = newDir(t.get(), c.layout);
    if (c.layout.photometric == 6) {
      const std::int32_t ss[2] = {c.h, c.v};
      d->yCbCrSubSampling.set(2, ss);
    }
    std::vector<unsigned char> data(static_cast<std::size_t>(c.layout.rowsPerStrip ? d->stripSize() : d->tileSize()));
    std::string err = errorText([&] {
      if (c.layout.rowsPerStrip)
        d->writeStrip(0, data.data(), static_cast<std::int64_t>(data.size()));
      else
        d->writeTile(0, data.data(), static_cast<std::int64_t>(data.size()));
    });
    EXPECT_EQ(err, c.text) << c.h << "x" << c.v;
  }
}

// A strip's stream must hold the strip's rows (it may hold more, as a last
// strip coded with all of RowsPerStrip's rows), and its luma factors must be
// the directory's YCbCrSubSampling, both of them.
TEST_F(IgcTiffJpegTest, StreamsThatDoNotFitTheirStripAreRefused) {
  Layout l;
  l.rowsPerStrip = 16;
  l.photometric = 6;
  std::string path = tmp_.file("fit.tif");
  std::string b = writeStrips(path, l);
  std::size_t offsets = get32(b, entryValue(b, 273)), counts = get32(b, entryValue(b, 279));
  struct Case {
    const char* name;
    bool swapStrips;
    std::uint16_t h, v;
    const char* first;  // error decoding the first strip
    const char* second;
  } cases[] = {
      {"as written", false, 2, 2, "", ""},
      {"swapped", true, 2, 2, "IgcTiff (JPEGPreDecode): Improper JPEG strip/tile size", ""},
      {"2x1", false, 2, 1, "IgcTiff (JPEGPreDecode): Improper JPEG sampling factors", nullptr},
      {"1x2", false, 1, 2, "IgcTiff (JPEGPreDecode): Improper JPEG sampling factors", nullptr},
  };
  for (const Case& c : cases) {
    std::string m = b;
    if (c.swapStrips) {
      std::uint32_t o0 = get32(m, offsets), o1 = get32(m, offsets + 4), n0 = get32(m, counts), n1 = get32(m, counts + 4);
      put32(m, offsets, o1);
      put32(m, offsets + 4, o0);
      put32(m, counts, n1);
      put32(m, counts + 4, n0);
    }
    std::size_t ss = entryValue(m, 530);
    ASSERT_NE(ss, 0u);
    m[ss] = static_cast<char>(c.h);
    m[ss + 2] = static_cast<char>(c.v);
    writeFile(path, m);
    std::string errors[2];
    FilePtr f = openFile(path);
    TiffPtr t = openTiff(f);
    IgcTiffDir* d = t->directory(0, 0);
    std::vector<unsigned char> buf(static_cast<std::size_t>(d->stripSize()));
    for (int s = 0; s < 2; ++s)
      errors[s] = errorText([&] { d->readEncodedStrip(s, buf.data(), d->vStripSize(d->stripRows(s))); });
    EXPECT_EQ(errors[0], c.first) << c.name;
    if (c.second) {
      EXPECT_EQ(errors[1], c.second) << c.name;
    }
  }
}

// Strips of whole and partial heights (30 rows in strips of 16) read back
// near the picture, with and without JPEGTables; the last strip's stream is
// only as tall as its rows.
TEST_F(IgcTiffJpegTest, StripsRoundTripWithAndWithoutTables) {
  for (bool inTiles : {false, true}) {
    Layout l;
    l.rowsPerStrip = 16;
    l.tablesInTiles = inTiles;
    std::string path = tmp_.file("strips.tif");
    writeStrips(path, l);
    std::vector<unsigned char> orig = picture(3);
    std::vector<unsigned char> back(orig.size());
    ASSERT_EQ(errorText([&] {
                FilePtr f = openFile(path);
                TiffPtr t = openTiff(f);
                IgcTiffDir* d = t->directory(0, 0);
                EXPECT_EQ(d->jpegTables.present(), !inTiles);
                EXPECT_EQ(d->stripCount(), 2);
                d->readEncodedStrip(0, back.data(), 16 * kW * 3);
                d->readEncodedStrip(1, back.data() + 16 * kW * 3, 14 * kW * 3);
              }),
              "");
    double sum = 0;
    for (std::size_t i = 0; i < orig.size(); ++i) sum += std::abs(int(orig[i]) - int(back[i]));
    EXPECT_LT(sum / static_cast<double>(orig.size()), 4.0) << inTiles;
  }
}

// Tiles of one directory encoded on several threads at once: JPEGTables is
// made by exactly one of them, and every tile decodes with it.
TEST_F(IgcTiffJpegTest, ConcurrentTileEncodersMakeJpegTablesOnce) {
  for (int round = 0; round < 5; ++round) {
    std::string path = tmp_.file("tiles.tif");
    FilePtr f = openFile(path, IgcFileRaw::ModeCreate);
    TiffPtr t(new IgcTiff(f.get(), 0, false));
    Layout l;
    IgcTiffDir* d = newDir(t.get(), l);
    d->checkWrite(true);
    const int tiles = d->tileCount();
    ASSERT_EQ(tiles, 6);
    std::vector<unsigned char> tile(static_cast<std::size_t>(d->tileSize()));
    for (std::size_t i = 0; i < tile.size(); ++i) tile[i] = static_cast<unsigned char>(i * 7);
    std::atomic<int> made{0}, failures{0}, go{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < tiles; ++i)
      threads.emplace_back([&, i] {
        while (go.load() == 0) std::this_thread::yield();
        std::string err = errorText([&] {
          std::unique_ptr<IgcTiffCompressor> c(IgcTiffCompressor::newEncoder(d));
          auto* j = dynamic_cast<IgcTiffCompressorJPEG*>(c.get());
          ASSERT_NE(j, nullptr);
          c->setupWriteBuffer();
          c->setCurrentTile(i);
          ASSERT_TRUE(c->preEncode() && c->encodeTile(tile.data(), static_cast<std::int64_t>(tile.size()), 0) &&
                      c->postEncode());
          if (j->madeTables()) ++made;
          d->storeUnit(true, i, c->rawData(), c->rawCount(), 0);
        });
        if (!err.empty()) {
          ++failures;
          ADD_FAILURE() << err;
        }
      });
    go = 1;
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(made.load(), 1);
    ASSERT_TRUE(d->jpegTables.present());
    t->flushDirectories();
    t = nullptr;
    f = nullptr;
    std::vector<Image> back;
    ASSERT_EQ(errorText([&] { back = decodeFile(path); }), "");
  }
}

// A damaged stream ends in the documented exceptions: DecompressFailed with
// libjpeg's text as its cause, the header checks' texts, or RangeError for a
// byte count past the file (checked before the raw buffer is sized).
TEST_F(IgcTiffJpegTest, DamagedStreamsEndInExceptions) {
  Layout l;
  l.rowsPerStrip = 32;
  std::string path = tmp_.file("one.tif"), bad = tmp_.file("bad.tif");
  std::string good = writeStrips(path, l);
  std::size_t offAt = entryValue(good, 273), countAt = entryValue(good, 279), tablesAt = entryValue(good, 347);
  ASSERT_NE(offAt * countAt * tablesAt, 0u);
  std::uint32_t off = get32(good, offAt), count = get32(good, countAt), tables = get32(good, tablesAt);
  std::vector<unsigned char> whole;
  ASSERT_EQ(decodeFirstStrip(path, &whole), "");

  // Not a JPEG stream.
  std::string b = good;
  b[off] = 0;
  writeFile(bad, b);
  std::string err = decodeFirstStrip(bad);
  EXPECT_NE(err.find("Decompress failed on file: "), std::string::npos) << err;
  EXPECT_NE(err.find("Not a JPEG file"), std::string::npos) << err;

  // A byte count past the end of the file.
  b = good;
  put32(b, countAt, static_cast<std::uint32_t>(good.size()));
  writeFile(bad, b);
  EXPECT_EQ(decodeFirstStrip(bad), "Strip byte count range error (" + std::to_string(good.size()) + ")");

  // A stream cut short decodes with libjpeg's premature end, the lost rows as libjpeg fills them.
  b = good;
  put32(b, countAt, count / 2);
  writeFile(bad, b);
  std::vector<unsigned char> cut;
  EXPECT_EQ(decodeFirstStrip(bad, &cut), "");
  EXPECT_TRUE(std::equal(cut.begin(), cut.begin() + kW * 3 * 4, whole.begin()));

  // JPEGTables holding an image (the strip's own stream), or no JPEG at all.
  b = good;
  put32(b, tablesAt - 4, count);
  put32(b, tablesAt, off);
  writeFile(bad, b);
  EXPECT_EQ(decodeFirstStrip(bad), "IgcTiff (JPEGSetupDecode): Bogus JPEGTables field");
  b = good;
  b[tables + 1] = char(0xD9);
  writeFile(bad, b);
  err = decodeFirstStrip(bad);
  EXPECT_NE(err.find("Not a JPEG file: starts with 0xff 0xd9"), std::string::npos) << err;

  // Another stream's geometry.
  b = good;
  put32(b, entryValue(b, 277) , 1);  // SamplesPerPixel 3 -> 1 leaves a 3-component stream
  writeFile(bad, b);
  err = decodeFirstStrip(bad);
  EXPECT_TRUE(err == "IgcTiff (JPEGPreDecode): Improper JPEG component count" || err.find("BitsPerSample") != std::string::npos)
      << err;
  b = good;
  put32(b, entryValue(b, 256), kW + 8);  // ImageWidth
  writeFile(bad, b);
  EXPECT_EQ(decodeFirstStrip(bad), "IgcTiff (JPEGPreDecode): Improper JPEG strip/tile size");

  // Random damage inside the strip: each ends decoded or in an engine exception (run under ASan).
  std::mt19937 rng(7);
  int refused = 0;
  for (int i = 0; i < 300; ++i) {
    b = good;
    int flips = 1 + int(rng() % 8);
    for (int k = 0; k < flips; ++k) {
      std::size_t at = off + rng() % count;
      b[at] = char(b[at] ^ (1 << (rng() % 8)));
    }
    if (i % 3 == 0) put32(b, countAt, 1 + rng() % count);
    writeFile(bad, b);
    if (!decodeFirstStrip(bad).empty()) ++refused;
  }
  EXPECT_GT(refused, 0);
}

// The markers before the scan of the first strip: with JPEGTables the stream
// is abbreviated (no DQT, no DHT); with tables in every stream it has both;
// never a JFIF or Adobe marker.
TEST_F(IgcTiffJpegTest, StreamsCarryTablesWhereTheSettingSays) {
  for (bool inTiles : {false, true})
    for (int photometric : {2, 6}) {
      Layout l;
      l.rowsPerStrip = 32;
      l.photometric = photometric;
      l.tablesInTiles = inTiles;
      std::string b = writeStrips(tmp_.file("markers.tif"), l);
      std::uint32_t off = get32(b, entryValue(b, 273));
      std::vector<int> markers;
      std::size_t at = off + 2;
      ASSERT_EQ(std::uint8_t(b[off + 1]), 0xD8);
      while (at + 4 <= b.size() && std::uint8_t(b[at]) == 0xFF) {
        int m = std::uint8_t(b[at + 1]);
        markers.push_back(m);
        if (m == 0xDA) break;
        at += 2 + (std::uint8_t(b[at + 2]) << 8 | std::uint8_t(b[at + 3]));
      }
      auto has = [&](int m) { return std::find(markers.begin(), markers.end(), m) != markers.end(); };
      std::string what = std::to_string(photometric) + (inTiles ? " tables in each" : " JPEGTables");
      EXPECT_TRUE(has(0xC0) && has(0xDA)) << what;
      EXPECT_EQ(has(0xDB), inTiles) << what;
      EXPECT_EQ(has(0xC4), inTiles) << what;
      EXPECT_FALSE(has(0xE0) || has(0xEE)) << what;
      if (inTiles) {
        // Huffman coding optimised for the stream: its luma DC table is not the standard one.
        std::size_t dht = off + 2;
        while (!(std::uint8_t(b[dht]) == 0xFF && std::uint8_t(b[dht + 1]) == 0xC4 && b[dht + 4] == 0x00))
          dht += 2 + (std::uint8_t(b[dht + 2]) << 8 | std::uint8_t(b[dht + 3]));
        const std::string standard("\0\1\5\1\1\1\1\1\1\0\0\0\0\0\0\0", 16);
        EXPECT_NE(b.substr(dht + 5, 16), standard) << what;
      }
      // JPEGTables holds the tables the streams use: the chrominance ones
      // only for YCbCr, where the two chroma components use them.
      std::size_t tablesAt = entryValue(b, 347);
      EXPECT_EQ(tablesAt != 0, !inTiles) << what;
      if (!tablesAt) continue;
      std::uint32_t count = get32(b, tablesAt - 4), at32 = get32(b, tablesAt);
      ASSERT_LE(std::size_t(at32) + count, b.size());
      std::set<std::string> expect = {"Q0", "DC0", "AC0"};
      if (photometric == 6) expect.insert({"Q1", "DC1", "AC1"});
      EXPECT_EQ(IgcJpegTest::definedTables(reinterpret_cast<const std::uint8_t*>(b.data()) + at32, count), expect)
          << what;
    }
}
