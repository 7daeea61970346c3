// Tiles stored JPEG-encoded and tiles made from encoded sources.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "IgcFf/Jpeg/IrsBuf_Jpeg.h"
#include "IgcFf/Jpeg/IrsBuf_JpegCompressor.h"
#include "ImfCore/ImfTile.h"
#include "ImfCore/Support/ImfTestChain.h"

using namespace imftest;

namespace {

// The root's pixels, in a state that stores its tiles in one encoding, or
// whose tiles take a raster encoded beforehand at a quality of their own (as
// a file's tiles are read).
class StoredRoot : public ImfTestChainState {
 public:
  // everyScale: every level is computed directly (the whole image is the
  // one tile of a level that is not a power of two).
  static StoredRoot* make(IgcXY dim, uint8_t stored, int givenQuality = 0, bool everyScale = false) {
    auto* s = new StoredRoot;
    s->setUp(dim);
    s->stored_ = stored;
    s->givenQuality_ = givenQuality;
    s->everyScale_ = everyScale;
    s->adopt();
    s->freeze();
    return s;
  }
  uint8_t storedLevel(double) const override { return stored_; }
  int scaleSupport(double scale) const override {
    return everyScale_ ? 0 : ImfTestChainState::scaleSupport(scale);
  }
  void* computeTile(ImfTile& tile, SupplierIter, SupplierIter) override {
    IrsRas plain = rootPixels(tile.rasSpec());
    if (givenQuality_ == 0) {
      tile.ownRaster().copy(plain);
    } else {
      IrsBuf_JpegParams params;
      params.quality = givenQuality_;
      given = IrsJpegEncode(plain, params);
      tile.setRas(given);
    }
    return nullptr;
  }
  IrsRas given;  // the last raster handed to a tile

  static IrsRas rootPixels(const IrsRasSpec& spec) {
    IrsRas r = IrsCreateRas(spec);
    writeRootPixels(r, spec.scale);
    return r;
  }

 private:
  uint8_t stored_ = 0;
  int givenQuality_ = 0;
  bool everyScale_ = false;
};

ImfTileAddr cell(ImfImageState* s, uint8_t encoding) { return ImfTileAddr(1.0, 0, 0, 128, 128, s, 0, encoding); }

// The finished tile of the address (its raster as the tile keeps it).
IgcSmartPointer<ImfTile> finished(ImfTileAddr a) {
  IgcSmartPointer<ImfTile> t = a.tile();
  IgcWaiter w(t.get());
  EXPECT_TRUE(w.wait(IgcPriRank::class3Half));
  return t;
}

// The tiles of the addresses, all made before any is computed, each then
// waited for on a thread of its own. A tile still unfinished after the time
// limit waits for ever (for itself, or for a tile that waits for it):
// nothing else can end this process.
std::vector<IgcSmartPointer<ImfTile>> finishedInTime(const std::vector<ImfTileAddr>& addrs, const std::string& what) {
  std::vector<IgcSmartPointer<ImfTile>> tiles;
  for (const ImfTileAddr& a : addrs) tiles.push_back(a.tile());
  std::vector<char> locked(tiles.size(), 0);
  std::atomic<std::size_t> done{0};
  std::vector<std::thread> waiters;
  for (std::size_t i = 0; i < tiles.size(); ++i)
    waiters.emplace_back([&, i] {
      IgcWaiter w(tiles[i].get());
      locked[i] = w.wait(IgcPriRank::class3Half);
      done.fetch_add(1, std::memory_order_release);
    });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (done.load(std::memory_order_acquire) < tiles.size()) {
    if (std::chrono::steady_clock::now() > end) {
      std::fprintf(stderr, "%s: a tile never finishes\n", what.c_str());
      std::fflush(stderr);
      std::_Exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (std::thread& t : waiters) t.join();
  for (std::size_t i = 0; i < tiles.size(); ++i) EXPECT_TRUE(locked[i]) << what;
  return tiles;
}

// The bytes of the JPEG datastream of an encoded view.
std::string datastream(const IrsRasConst& r) {
  IgcSmartPointer<IgcBufBase> d = IrsJpegDatastream(r, {});
  return std::string(reinterpret_cast<const char*>(d->data()), std::size_t(d->byteLength()));
}

std::string encodedAt(const IrsRasConst& r, int quality) {
  IrsBuf_JpegParams params;
  params.quality = quality;
  return datastream(IrsJpegEncode(r, params));
}

// The largest sample difference of two RGB views of one rect.
int maxDiff(const IrsRasConst& a, const IrsRasConst& b) {
  int worst = 0;
  const IgcRect r = a.rect();
  EXPECT_EQ(r, b.rect());
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = r.x0; x < r.x1; ++x)
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(sampleAt(a, x, y, c) - sampleAt(b, x, y, c)));
  return worst;
}

class ImfTileEncodingTest : public ::testing::Test {
 protected:
  SchedulerScope sched{4};
};

// A tile asked for in a JPEG encoding of a plain state derives its pixels
// from the plain tile and stores them at the encoding's quality.
TEST_F(ImfTileEncodingTest, ATileOfAJpegEncodingIsStoredAtItsQuality) {
  struct Case {
    uint8_t encoding;
    int quality;
  } cases[] = {{150, 50}, {201, 75}, {100, 0}, {190, 90}};
  for (const Case& k : cases) {
    // A state of its own for each: a tile of encoding 201 is any JPEG tile
    // of the cell, and would find one of an earlier case.
    StoredRoot* s = StoredRoot::make(IgcXY(300, 200), ImfTileAddr::Plain);
    IgcSmartPointer<ImfTile> plain = finished(cell(s, ImfTileAddr::Plain));
    const IrsRas pixels = plain->getRaster();
    ASSERT_EQ(pixels.buffer()->valueCase(), Irs::Raster);
    IgcSmartPointer<ImfTile> t = finished(cell(s, k.encoding));
    const IrsRas r = t->getRaster();
    ASSERT_NE(dynamic_cast<IrsBuf_Jpeg*>(r.buffer()), nullptr) << int(k.encoding);
    EXPECT_EQ(r.rect(), pixels.rect());
    EXPECT_EQ(r.scale(), 1.0);
    EXPECT_TRUE(datastream(r) == encodedAt(pixels, k.quality)) << int(k.encoding);
    EXPECT_FALSE(t->levelKnown());  // no level of encoded pixels
    if (k.quality >= 50) {
      EXPECT_LE(maxDiff(IrsRasDecoded(r), pixels), 12) << int(k.encoding);
    }
    t.release();
    plain.release();
    s->release();
  }
}

// A state that stores its tiles as JPEG: a plain tile of it ends decoded,
// a tile of another quality is re-encoded from the stored pixels.
TEST_F(ImfTileEncodingTest, TilesMadeFromAnEncodedSourceTakeTheirOwnEncoding) {
  struct Case {
    uint8_t stored;
    uint8_t asked;
    int quality;  // plain when asked is
  } cases[] = {{150, ImfTileAddr::Plain, 0}, {201, ImfTileAddr::Plain, 0}, {150, 190, 90}};
  for (const Case& k : cases) {
    StoredRoot* s = StoredRoot::make(IgcXY(300, 200), k.stored);
    IgcSmartPointer<ImfTile> src = finished(cell(s, k.stored));
    const IrsRas stored = src->getRaster();
    ASSERT_NE(dynamic_cast<IrsBuf_Jpeg*>(stored.buffer()), nullptr);
    EXPECT_TRUE(datastream(stored) == encodedAt(StoredRoot::rootPixels(src->rasSpec()), k.stored == 201 ? 75 : 50));
    const IrsRas decoded = IrsRasDecoded(stored);

    IgcSmartPointer<ImfTile> t = finished(cell(s, k.asked));
    const IrsRas r = t->getRaster();
    EXPECT_EQ(r.rect(), stored.rect());
    if (k.asked == ImfTileAddr::Plain) {
      ASSERT_EQ(r.buffer()->valueCase(), Irs::Raster) << int(k.stored);
      EXPECT_EQ(maxDiff(r, decoded), 0);
      EXPECT_TRUE(t->levelKnown());
    } else {
      ASSERT_NE(dynamic_cast<IrsBuf_Jpeg*>(r.buffer()), nullptr);
      EXPECT_TRUE(datastream(r) == encodedAt(decoded, k.quality)) << int(k.stored) << " " << int(k.asked);
    }
    t.release();
    src.release();
    s->release();
  }
}

// In a state that keeps its tiles as JPEG at any quality, a tile asked for at
// one quality is made from the cell's stored tile, never from itself nor
// from another tile of a quality of its own that is made from it: by the
// matching rule either would serve a request for any JPEG quality.
TEST_F(ImfTileEncodingTest, ATileOfOneJpegQualityInAStateOfAnyQualityIsMadeFromTheStoredTile) {
  const IgcXY dim(300, 200);
  struct Case {
    double scale;
    std::vector<uint8_t> asked;  // all made before any is computed
    bool everyScale;
  } cases[] = {
      {1.0, {150}, false},       {1.0, {100}, false}, {1.0, {200}, false}, {0.5, {150}, false},
      {1.0, {150, 160}, false},  {1.0, {160, 150, 120}, false},
      {0.75, {150}, true},  // the one tile of a level computed directly
  };
  for (const Case& k : cases) {
    StoredRoot* s = StoredRoot::make(dim, ImfTileAddr::JpegAnyQuality, 0, k.everyScale);
    const IgcXY size = k.scale == 1.0 || k.scale == 0.5 ? IgcXY(128, 128) : s->tileSizeAtScale(k.scale);
    std::vector<ImfTileAddr> addrs;
    for (uint8_t e : k.asked) addrs.emplace_back(k.scale, 0, 0, size.x, size.y, s, 0, e);
    std::string what = "scale " + std::to_string(k.scale) + ", asked";
    for (uint8_t e : k.asked) what += " " + std::to_string(e);
    std::vector<IgcSmartPointer<ImfTile>> tiles = finishedInTime(addrs, what);
    for (std::size_t i = 0; i < tiles.size(); ++i) {
      const IrsRas r = tiles[i]->getRaster();
      ASSERT_NE(dynamic_cast<IrsBuf_Jpeg*>(r.buffer()), nullptr) << what;
      // The stored tile's pixels (quality 75), encoded at the asked quality.
      IrsBuf_JpegParams stored;
      stored.quality = 75;
      const IrsRas decoded = IrsRasDecoded(IrsJpegEncode(StoredRoot::rootPixels(tiles[i]->rasSpec()), stored));
      EXPECT_TRUE(datastream(r) == encodedAt(decoded, k.asked[i] - 100)) << what << " tile " << i;
    }
    tiles.clear();
    s->release();
  }
}

// A raster handed to a tile already encoded: kept as it is for encoding 201,
// re-encoded for a given quality, decoded for a plain tile.
TEST_F(ImfTileEncodingTest, AGivenJpegRasterIsKeptOnlyByATileOfAnyJpegQuality) {
  struct Case {
    uint8_t stored;
    int quality;  // -1: the given buffer itself, 0: plain
  } cases[] = {{201, -1}, {150, 50}, {ImfTileAddr::Plain, 0}};
  for (const Case& k : cases) {
    StoredRoot* s = StoredRoot::make(IgcXY(128, 128), k.stored, 90);
    IgcSmartPointer<ImfTile> t = finished(cell(s, k.stored));
    const IrsRas r = t->getRaster();
    ASSERT_TRUE(s->given.buffer());
    const IrsRas given = IrsRasDecoded(s->given);
    if (k.quality < 0) {
      EXPECT_EQ(r.buffer(), s->given.buffer());
    } else if (k.quality > 0) {
      ASSERT_NE(dynamic_cast<IrsBuf_Jpeg*>(r.buffer()), nullptr);
      EXPECT_TRUE(datastream(r) == encodedAt(given, k.quality));
    } else {
      ASSERT_EQ(r.buffer()->valueCase(), Irs::Raster);
      EXPECT_EQ(maxDiff(r, given), 0);
      EXPECT_TRUE(t->levelKnown());
    }
    t.release();
    s->given = IrsRas();
    s->release();
  }
}

}  // namespace
