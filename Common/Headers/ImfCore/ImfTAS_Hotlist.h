#pragma once
// An image's hot list: the tile cells its views asked for recently, as a
// least-recently-used set of at most a capacity of cells. Touched and read on
// the caller's thread only; it has no lock.

#include <cstdint>

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcDq.h"
#include "Igc/IgcHashT.h"
#include "ImfCore/ImfTileAddrSet.h"

class ImfTAS_Hotlist;
struct ImfTAS_Hotlist_d {};
struct ImfTAS_Hotlist_d_cmp {};

// A cell: scale, column, row and cell size, with its hash.
using ImfTAS_HotlistKey = ImfTAS_HL_Key;

// One hot cell, in the recency list (most recent first) and in the table.
// Deleting it takes it out of both.
class ImfTAS_Hotlist : public IgcDqNode<ImfTAS_Hotlist, ImfTAS_Hotlist_d_cmp, ImfTAS_Hotlist_d>,
                       public IgcHashTNode<ImfTAS_Hotlist, ImfTAS_HotlistKey>,
                       public ImfTAS_HotlistKey,
                       public IgcAllocPoolCDT {
 public:
  explicit ImfTAS_Hotlist(const ImfTAS_HotlistKey& key) noexcept : ImfTAS_HotlistKey(key) {}
  ~ImfTAS_Hotlist() override;
};

class ImfTAS_HotlistSet {
 public:
  static constexpr int32_t kCapacity = 16384;
  using List = IgcDqNodeRoot__<ImfTAS_Hotlist, ImfTAS_Hotlist_d_cmp, ImfTAS_Hotlist_d>;

  explicit ImfTAS_HotlistSet(int32_t capacity = kCapacity) noexcept : capacity_(capacity) {}
  ~ImfTAS_HotlistSet();
  ImfTAS_HotlistSet(const ImfTAS_HotlistSet&) = delete;
  ImfTAS_HotlistSet& operator=(const ImfTAS_HotlistSet&) = delete;

  // Marks the cell as just requested: to the front, a new one counted, the
  // least recently touched ones dropped past the capacity.
  void touch(const ImfTAS_HotlistKey& key);
  ImfTAS_Hotlist* find(const ImfTAS_HotlistKey& key) const { return table_.find(key); }

  // Most recent first.
  const List& recency() const noexcept { return list_; }
  int32_t count() const noexcept { return count_; }
  int32_t capacity() const noexcept { return capacity_; }

 private:
  IgcHashT<ImfTAS_Hotlist, ImfTAS_HotlistKey> table_;
  List list_;
  int32_t capacity_;
  int32_t count_ = 0;
};
