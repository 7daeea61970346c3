#pragma once
// An entry of a state's tile cache: a hash link followed by the address the
// entry is known under. A tile carries one as its own cache part; a
// forwarding entry of a later state names a tile of an earlier one. The
// cache hashes entries with ImfTileAddr::hash, so a forwarding entry and the
// tile it names fall into the same bucket, and finds them with
// ImfTileAddr::matches.

#include "Igc/IgcHashT.h"
#include "ImfCore/ImfTileAddr.h"

class ImfTile;

class ImfTile_ : public IgcHashTNode<ImfTile_, ImfTileAddr>, public ImfTileAddr {
 public:
  explicit ImfTile_(const ImfTileAddr& addr) noexcept : ImfTileAddr(addr) {}
  ~ImfTile_() override = default;
  ImfTile_(const ImfTile_&) = delete;
  ImfTile_& operator=(const ImfTile_&) = delete;

  const ImfTileAddr& addr() const noexcept { return *this; }

  // evicted (of the hash node) is told when a purge takes the entry out of
  // its table; the base's fatal check unless overridden.

  // The tile the entry names, with one strong reference for the caller;
  // null when it is dying. Called with the cache's lock held (either side).
  virtual ImfTile* tile() = 0;
  // Told when a lookup finds the entry, with the cache's lock held (either
  // side: hit changes nothing the cache lock guards). Returns an entry that
  // a bounded list let go, or null; the caller then calls that entry's
  // dropAfterUnlock once it holds no cache lock.
  virtual ImfTile_* hit() { return nullptr; }
  // See hit: takes the entry out of its table under that table's own lock
  // and deletes it.
  virtual void dropAfterUnlock() {}
};

// A state's tile cache.
class ImfTileCache : public IgcHashT<ImfTile_, ImfTileAddr> {
 public:
  // How a lookup compares a stored address with the wanted one: by the
  // matching rule (ImfTileAddr::matches), or as the very address.
  enum Match { Serving, Exact };
  // The first entry whose address serves the wanted one (or is it), or null.
  ImfTile_* lookup(const ImfTileAddr& wanted, Match match = Serving) const {
    if (match == Exact)
      return findIf(wanted.hash(), [&wanted](const ImfTile_* e) { return e->addr().isExactly(wanted); });
    return findIf(wanted.hash(), [&wanted](const ImfTile_* e) { return e->addr().matches(wanted); });
  }
};
