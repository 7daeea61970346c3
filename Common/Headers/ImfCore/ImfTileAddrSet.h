#pragma once
// Tile-address sets: the tile positions of a file level that a save still
// has to write, as a hash table of positions together with a list of them in
// insertion order. One owner uses a set at a time.

#include <cstdint>

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcDq.h"
#include "Igc/IgcHashT.h"
#include "Igc/IgcRectArea.h"
#include "Igc/IgcXY.h"
#include "ImfCore/ImfTileAddrSpatial.h"

// A spatial address with its hash, computed once.
struct ImfTAS_HL_Key : ImfTileAddrSpatial {
  int32_t hash_ = 0;

  ImfTAS_HL_Key() noexcept = default;
  explicit ImfTAS_HL_Key(const ImfTileAddrSpatial& a) noexcept
      : ImfTileAddrSpatial(a), hash_(int32_t(a.hash())) {}

  int hash() const noexcept { return hash_; }
  bool operator==(const ImfTAS_HL_Key& o) const noexcept { return sameSpatial(o); }
};

class ImfTAS_HL_Node;
struct ImfTAS_HL_Cmp {};
struct ImfTAS_HL_Node_d {};

// One member of a set: its key, its place in the list and its hash link.
// Deleting it takes it out of both.
class ImfTAS_HL_Node : public ImfTAS_HL_Key,
                       public IgcDqNode<ImfTAS_HL_Node, ImfTAS_HL_Cmp, ImfTAS_HL_Node_d>,
                       public IgcHashTNode<ImfTAS_HL_Node, ImfTAS_HL_Key>,
                       public IgcAllocPoolCDT {
 public:
  explicit ImfTAS_HL_Node(const ImfTAS_HL_Key& key) noexcept : ImfTAS_HL_Key(key) {}
  ~ImfTAS_HL_Node() override;
};

using ImfTAS_HL_List = IgcDqNodeRoot__<ImfTAS_HL_Node, ImfTAS_HL_Cmp, ImfTAS_HL_Node_d>;

class ImfTileAddrSet {
 public:
  ImfTileAddrSet() = default;
  ~ImfTileAddrSet();
  ImfTileAddrSet(const ImfTileAddrSet&) = delete;
  ImfTileAddrSet& operator=(const ImfTileAddrSet&) = delete;

  // The member with the key's position, size and scale, or null.
  ImfTAS_HL_Node* contains(const ImfTAS_HL_Key& key) const { return table_.find(key); }
  // A new member with a copy of the key, at the end of the list.
  ImfTAS_HL_Node* add(const ImfTAS_HL_Key& key);
  // Every tile position of the area, row by row from the top and, within a
  // row, from the left, that the set does not hold yet.
  void addArea(const IgcRectArea& area, double scale, const IgcXY& tileSize);
  // Moves at least n members from the front of the source list into this
  // set (deleting them from the source, adding their keys unless already
  // here), then goes on while the next member has the same row and scale
  // as the last one taken, so a tile row is never split. Returns how many
  // were taken.
  int takeRun(ImfTAS_HL_List& source, int n);

  ImfTAS_HL_List& list() noexcept { return list_; }
  int count() const noexcept { return table_.count(); }

 private:
  IgcHashT<ImfTAS_HL_Node, ImfTAS_HL_Key> table_;
  ImfTAS_HL_List list_;
};
