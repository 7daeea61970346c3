#pragma once
// A small intrusive chained hash table: 128 buckets at first, doubled and
// halved with the entry count, freed when it empties. Entries are
// IgcSmallHashable objects whose one link word chains them; the last link of
// a chain points back at its bucket word. No lock: users lock around it.

#include "Igc/IgcHashT.h"

class IgcSmallHashTable;

// An entry of a small hash table. Its class supplies the hash value and the
// table it belongs to (usually recorded through tableChanged).
class IgcSmallHashable : public IgcHashLink {
 public:
  IgcSmallHashable() noexcept = default;
  IgcSmallHashable(const IgcSmallHashable& o) noexcept : IgcHashLink(o) {}
  IgcSmallHashable& operator=(const IgcSmallHashable&) noexcept { return *this; }
  // Does not unlink: a linked entry's class takes it out of its table first.
  virtual ~IgcSmallHashable() = default;

  // When linked, leaves the owning table; then goes into table.
  virtual void moveTo(IgcSmallHashTable* table);
  // When linked, leaves the owning table.
  virtual void removeFromTable();
  virtual int hashValue() const = 0;
  virtual IgcSmallHashTable* owningTable() const = 0;
  // Told the table after an insertion and null after a removal.
  virtual void tableChanged(IgcSmallHashTable* table);
};

// The search key of IgcSmallHashTable::find.
class IgcSmallHashableFinder {
 public:
  virtual bool matches(const IgcSmallHashable* entry) const = 0;

 protected:
  ~IgcSmallHashableFinder() = default;
};

class IgcSmallHashTable {
 public:
  IgcSmallHashTable() noexcept = default;
  IgcSmallHashTable(const IgcSmallHashTable&) = delete;
  IgcSmallHashTable& operator=(const IgcSmallHashTable&) = delete;
  // Removes (without deleting) every entry still linked; frees the buckets.
  virtual ~IgcSmallHashTable();

  // Removes and deletes every entry, frees the buckets and zeroes all fields.
  virtual void clear();
  // The first entry of bucket hash & mask that the finder accepts, or null.
  virtual IgcSmallHashable* find(int hash, const IgcSmallHashableFinder& finder) const;

  // Pushes the entry at the head of its bucket, growing first when there are
  // no buckets or count + 1 would pass the grow threshold. Raises IgcEx_Alloc,
  // before any change, when a bucket array cannot be allocated.
  void insert(IgcSmallHashable* entry);
  // Unlinks an entry of this table; anything else is left alone. Shrinks (or
  // frees the buckets) when count falls below the shrink threshold.
  void remove(IgcSmallHashable* entry);
  void resize(int newMask);

  // Iteration: the head entry of the first non-empty bucket from index 0,
  // then the entries after it; null at the end.
  IgcSmallHashable* first(int* index) const noexcept;
  IgcSmallHashable* next(const IgcSmallHashable* entry, int* index) const noexcept;

  int count() const noexcept { return count_; }
  int mask() const noexcept { return mask_; }
  int shrinkThreshold() const noexcept { return shrinkThreshold_; }
  int growThreshold() const noexcept { return growThreshold_; }
  int bucketCount() const noexcept { return buckets_ ? mask_ + 1 : 0; }
  const IgcHashLink* buckets() const noexcept { return buckets_; }

 private:
  void shrink();
  void freeBuckets() noexcept;
  IgcSmallHashable* scanFrom(int index, int* at) const noexcept;
  // Takes the head entry off each chain in turn and hands it to op.
  template <class Op>
  void drain(Op op);

  int count_ = 0;
  int shrinkThreshold_ = 0;
  int growThreshold_ = 0;
  IgcHashLink* buckets_ = nullptr;
  int mask_ = 0;
};
