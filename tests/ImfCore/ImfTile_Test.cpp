// Tile-cache entries: an entry is found by the matching rule, and entries
// that differ only in their state share a bucket but not a match.

#include "ImfCore/ImfTile_.h"

#include <gtest/gtest.h>

#include "ImfCore/Support/ImfTestState.h"

namespace {

class Entry : public ImfTile_ {
 public:
  using ImfTile_::ImfTile_;
  // The test only inserts, looks up and removes entries, so none of them needs a tile to give.
  ImfTile* tile() override { return nullptr; }
};

}  // namespace

TEST(ImfTile_, TheCacheFindsEntriesByTheMatchingRule) {
  ImfTestState* early = ImfTestState::make(IgcXY(300, 200));
  ImfTestState* late = ImfTestState::make(IgcXY(300, 200));
  {
    ImfTileCache cache;
    auto* own = new Entry(ImfTileAddr(0.5, 1, 0, 128, 128, early, Irs::BGR, 150));
    // Differs from own in its state alone, so the equal hashes checked below show that the state
    // takes no part in the hash.
    auto* forward = new Entry(ImfTileAddr(0.5, 1, 0, 128, 128, late, Irs::BGR, 150));
    cache.insert(own);
    cache.insert(forward);
    EXPECT_EQ(own->hash(), forward->hash());

    // Pixel type 0 with Any finds the BGR entry of encoding 150, while a named type (RGB) or
    // encoding 0 must agree and finds nothing.
    EXPECT_EQ(cache.lookup(ImfTileAddr(0.5, 1, 0, 128, 128, early, 0, ImfTileAddr::Any)), own);
    EXPECT_EQ(cache.lookup(ImfTileAddr(0.5, 1, 0, 128, 128, late, Irs::BGR, ImfTileAddr::JpegAnyQuality)), forward);
    EXPECT_EQ(cache.lookup(ImfTileAddr(0.5, 1, 0, 128, 128, early, Irs::RGB, ImfTileAddr::Any)), nullptr);
    EXPECT_EQ(cache.lookup(ImfTileAddr(0.5, 1, 0, 128, 128, early, 0, 0)), nullptr);
    EXPECT_EQ(cache.lookup(ImfTileAddr(0.5, 0, 1, 128, 128, early, 0, ImfTileAddr::Any)), nullptr);
    EXPECT_EQ(own->hit(), nullptr);
    // The cache holds plain pointers here: each entry is taken out before the test deletes it.
    cache.remove(own);
    cache.remove(forward);
    delete own;
    delete forward;
  }
  early->release();
  late->release();
}
