#pragma once
// A forwarding entry: what a later state keeps in its tile cache for a tile
// of an earlier state that it does not change, so that its next lookup is
// one probe. Its address is the tile's address re-pointed to the later
// state; it holds the tile by a soft reference.
//
// Entries sit on one process-wide list, most recently hit first, bounded to
// 8000 entries: a hit links or moves its entry to the front, and the entry
// that falls off the end is taken out of its table and deleted by the
// thread whose hit let it go, once that thread holds no cache lock.

#include <cstdint>

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcDq.h"
#include "ImfCore/ImfTile_.h"

class ImfTile;
class ImfTile_Secondary;

struct ImfTile_Lru_d {};
struct ImfTile_Lru_d_cmp {
  bool operator()(const ImfTile_Secondary&, const ImfTile_Secondary&) const noexcept { return false; }
};
using ImfTile_Lru = IgcDqNode<ImfTile_Secondary, ImfTile_Lru_d_cmp, ImfTile_Lru_d>;

class ImfTile_Secondary : public ImfTile_, public ImfTile_Lru, public IgcAllocPoolCDT {
 public:
  static constexpr int32_t kListLimit = 8000;

  // addr: the tile's address re-pointed to the asked state.
  ImfTile_Secondary(const ImfTileAddr& addr, ImfTile* tile) noexcept;
  // Off the list (under its lock), the soft reference on the tile dropped.
  ~ImfTile_Secondary() override;

  // The tile with one strong reference (tryAddRef), or null while dying.
  ImfTile* tile() override;
  // The entry now names this tile (the old one died and a new one was made).
  void retarget(ImfTile* tile) noexcept;
  ImfTile* peekTile() const noexcept { return tile_.get(); }
  // The state purge took it out of its table: deleted (unless the list let
  // it go meanwhile; then the thread it was handed to deletes it).
  void evicted() override;
  // Moves the entry to the front of the list (links a new one); returns the
  // entry that fell off the end, or null.
  ImfTile_* hit() override;
  void dropAfterUnlock() override;

  // The list's count, and whether the entry is on it.
  static int32_t listCount() noexcept;
  bool isListed() const noexcept;

 private:
  IgcSoftPointer<ImfTile> tile_;
  // Set under the list's lock when the list let the entry go: the thread
  // that hit owns its deletion from then on.
  bool released_ = false;
};
