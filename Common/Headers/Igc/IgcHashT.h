#pragma once
// Chained hash tables of intrusive links. The bucket array has a power-of-two
// size that grows and shrinks with the number of links; the table owns no
// objects and takes no lock (its owner guards it and decides what removal
// means through the typed table's four virtual operations).
//
// A bucket is one link word: null (never used), pointing to itself (empty),
// or pointing at the first link of a circular chain whose last link points
// back at the bucket word.
//
// IgcHashT<N,K>: N derives from IgcHashTNode<N,K> and from K (N may be K).
// K supplies `hash()` (an int; the bucket is hash & mask) and `operator==`.

#include <cstddef>

class IgcHashT_;
class IgcSmallHashTable;
template <class N, class K>
class IgcHashT;

// One link word of a bucket chain; also the type of a bucket. A copy is in
// no chain; assignment keeps the object's own link.
class IgcHashLink {
 public:
  IgcHashLink() noexcept = default;
  IgcHashLink(const IgcHashLink&) noexcept {}
  IgcHashLink& operator=(const IgcHashLink&) noexcept { return *this; }

  bool isHashLinked() const noexcept { return next_ != nullptr; }
  // The next link word of the chain (the bucket word after the last link).
  const IgcHashLink* hashNext() const noexcept { return next_; }

 private:
  friend class IgcHashT_;
  friend class IgcHashTLink;
  friend class IgcSmallHashTable;
  friend struct IgcHashGrowth;
  template <class N, class K>
  friend class IgcHashT;

  IgcHashLink* next_ = nullptr;
};

// The link of a node: the chain word and the table that holds it.
class IgcHashTLink : public IgcHashLink {
 public:
  IgcHashTLink() noexcept = default;
  IgcHashTLink(const IgcHashTLink& o) noexcept : IgcHashLink(o) {}
  IgcHashTLink& operator=(const IgcHashTLink&) noexcept { return *this; }

  IgcHashT_* table() const noexcept { return table_; }
  // Takes the link out of the table that holds it, if any (without the
  // table's typed remove). Used before a node goes into another table.
  void unlink();

 private:
  friend class IgcHashT_;
  template <class N, class K>
  friend class IgcHashT;

  IgcHashT_* table_ = nullptr;
};

// The node base: a virtual table, then the link.
class IgcHashTNode_ : public IgcHashTLink {
 public:
  IgcHashTNode_() noexcept = default;
  IgcHashTNode_(const IgcHashTNode_& o) noexcept : IgcHashTLink(o) {}
  IgcHashTNode_& operator=(const IgcHashTNode_&) noexcept { return *this; }
  virtual ~IgcHashTNode_() = default;

  // Told when a table evicts the node. The default is a fatal error
  // (location "IgcHashT"): nodes that keep it are never evicted.
  virtual void evicted();
};

template <class N, class K>
class IgcHashTNode : public IgcHashTNode_ {
 public:
  using Table = IgcHashT<N, K>;
};

// The growth rule shared by the chained tables (IgcHashT_, IgcSmallHashTable):
// the first array has 128 buckets (mask 127); a table grows to 2 * mask + 1
// when count + 1 would pass growAbove(mask), and halves when count falls
// below shrinkBelow(mask), freeing its array instead below 128 buckets.
struct IgcHashGrowth {
  static constexpr int kFirstMask = 127;
  // Largest mask that can still double: growAbove of the doubled array must fit an int.
  static constexpr int kMaxGrowableMask = 0x1FFFFFFF;

  static constexpr int growAbove(int mask) noexcept { return mask + mask / 2; }
  static constexpr int shrinkBelow(int mask) noexcept { return (mask - kFirstMask) / 2 + 1; }
  // The mask to grow to: kFirstMask from 0, else 2 * mask + 1. Raises
  // IgcEx_Alloc (static location) past kMaxGrowableMask.
  static int grownMask(int mask);
  // The mask to shrink to, or 0 when the array is to be freed.
  static constexpr int shrunkMask(int mask) noexcept { return mask / 2 < kFirstMask ? 0 : mask / 2; }

  // A bucket array of n words never used, from malloc or operator new
  // (IgcEx_Alloc when there is no memory), and its release.
  static IgcHashLink* newBuckets(int n, bool useMalloc);
  static void deleteBuckets(IgcHashLink* buckets, bool useMalloc) noexcept;
  // Takes the head link off each chain of buckets [0, mask] in turn, its
  // chain word cleared, and hands it to take; the heads are fetched a few
  // buckets ahead (the links lie anywhere in memory).
  template <class Take>
  static void drainChains(IgcHashLink* buckets, int mask, Take take) {
    constexpr int kPrefetchAhead = 8;
    for (int i = 0; buckets && i <= mask; ++i) {
      if (i + kPrefetchAhead <= mask) __builtin_prefetch(buckets[i + kPrefetchAhead].next_);
      IgcHashLink* slot = &buckets[i];
      if (!slot->next_) continue;
      while (slot->next_ != slot) {
        IgcHashLink* head = slot->next_;
        slot->next_ = head->next_;
        head->next_ = nullptr;
        take(head);
      }
    }
  }
};

class IgcHashT_ {
 public:
  explicit IgcHashT_(bool useMalloc = false) noexcept : useMalloc_(useMalloc) {}
  IgcHashT_(const IgcHashT_&) = delete;
  IgcHashT_& operator=(const IgcHashT_&) = delete;
  // Frees the array; the typed table has unhooked the links already.
  virtual ~IgcHashT_();

  // [0] Links the node's link at the head of its bucket and records the
  // table in it; returns the new count.
  virtual int insert(IgcHashTLink* link) = 0;
  // [1] Unlinks and clears the link's table.
  virtual void remove(IgcHashTLink* link) = 0;
  // [2] Unlinks, clears the table, then tells the node it was evicted.
  virtual void evict(IgcHashTLink* link) = 0;
  // [3] Unlinks, clears the table, then deletes the node.
  virtual void removeAndDelete(IgcHashTLink* link) = 0;

  // Every link through remove (the objects survive); frees the array.
  void removeAll();
  // Every link through evict; count and growAbove to 0; frees the array.
  void evictAll();
  // Every link through removeAndDelete; count and growAbove to 0; frees the array.
  void removeAndDeleteAll();

  // Iteration: bucket index ascending, newest link first within a bucket.
  // Both return false (and a null link) at the end. The table must not
  // change meanwhile.
  bool first(IgcHashTLink** link, int* index) const noexcept;
  bool next(IgcHashTLink** link, int* index) const noexcept;

  int count() const noexcept { return count_; }
  int mask() const noexcept { return mask_; }
  int growAbove() const noexcept { return growAbove_; }
  int shrinkBelow() const noexcept { return shrinkBelow_; }
  bool useMalloc() const noexcept { return useMalloc_; }
  // mask + 1 while there is an array, else 0.
  int bucketCount() const noexcept { return buckets_ ? mask_ + 1 : 0; }
  // The bucket array (mask + 1 words), null while there is none.
  const IgcHashLink* buckets() const noexcept { return buckets_; }

 protected:
  // Links at the head of bucket hash & mask, growing first when there is no
  // array or count + 1 would exceed growAbove. Returns the new count.
  int insertLink(IgcHashTLink* link, int hash);
  // Unlinks (a link in no chain is left alone); shrinks below shrinkBelow.
  void removeLink(IgcHashTLink* link);
  void grow();
  void shrink();
  // Builds an array of newMask + 1 buckets and moves every link into it
  // through insert. Raises IgcEx_Alloc, before any change, when the array
  // cannot be allocated.
  void resize(int newMask);

  IgcHashLink* bucketFor(int hash) const noexcept {
    return &buckets_[static_cast<unsigned>(hash) & static_cast<unsigned>(mask_)];
  }

 private:
  friend class IgcHashTLink;

  // Calls op on each bucket's head link until every bucket is empty.
  template <class Op>
  void drain(Op op);
  // Frees the array. The next array is 256 buckets: mask is brought back to
  // 127, so tables that are emptied and refilled keep a bounded size.
  void freeArray() noexcept;
  bool scanFrom(int index, IgcHashTLink** link, int* at) const noexcept;

  int count_ = 0;
  int shrinkBelow_ = 0;
  int growAbove_ = 0;
  IgcHashLink* buckets_ = nullptr;
  int mask_ = 0;
  bool useMalloc_;
};

template <class N, class K>
class IgcHashT : public IgcHashT_ {
 public:
  using Node = N;
  using Key = K;

  // useMalloc: the array comes from malloc and free instead of the global
  // operator new and delete.
  explicit IgcHashT(bool useMalloc = false) noexcept : IgcHashT_(useMalloc) {}
  // Unhooks every link; the nodes are left to their owners.
  ~IgcHashT() override { removeAll(); }

  static N* nodeOf(IgcHashTLink* link) noexcept {
    return static_cast<N*>(static_cast<IgcHashTNode<N, K>*>(static_cast<IgcHashTNode_*>(link)));
  }
  static const K& keyOf(const N* node) noexcept { return *node; }

  int insert(IgcHashTLink* link) override {
    int n = insertLink(link, keyOf(nodeOf(link)).hash());
    link->table_ = this;
    return n;
  }
  void remove(IgcHashTLink* link) override {
    link->table_ = nullptr;
    removeLink(link);
  }
  void evict(IgcHashTLink* link) override {
    link->table_ = nullptr;
    removeLink(link);
    nodeOf(link)->evicted();
  }
  void removeAndDelete(IgcHashTLink* link) override {
    N* node = nodeOf(link);
    link->table_ = nullptr;
    try {
      removeLink(link);
    } catch (...) {
      // Unlinked already; only the shrink failed.
      delete node;
      throw;
    }
    delete node;
  }

  // The first node of the key's chain whose key equals it; null when none
  // (or when there is no array).
  N* find(const K& key) const {
    return findIf(key.hash(), [&key](const N* n) { return keyOf(n) == key; });
  }
  // The first node of bucket hash & mask that pred accepts.
  template <class Pred>
  N* findIf(int hash, Pred pred) const {
    if (!buckets()) return nullptr;
    IgcHashLink* slot = bucketFor(hash);
    IgcHashLink* p = slot->next_;
    if (!p) return nullptr;
    while (p != slot) {
      N* n = nodeOf(static_cast<IgcHashTLink*>(p));
      if (pred(static_cast<const N*>(n))) return n;
      p = p->next_;
    }
    return nullptr;
  }
};

// An id key: its hash is the id; keys are equal when the ids are.
class IgcId_Key_ {
 public:
  explicit IgcId_Key_(int id) noexcept : id_(id) {}
  int id() const noexcept { return id_; }
  int hash() const noexcept { return id_; }
  bool operator==(const IgcId_Key_& o) const noexcept { return id_ == o.id_; }

 protected:
  int id_;
};

// An id-keyed node (registered keys, bag items, image states).
class IgcIdNode : public IgcHashTNode<IgcIdNode, IgcId_Key_>, public IgcId_Key_ {
 public:
  explicit IgcIdNode(int id) noexcept : IgcId_Key_(id) {}
};

class IgcIdMap : public IgcHashT<IgcIdNode, IgcId_Key_> {
 public:
  using IgcHashT::find;
  // The node with the id, or null.
  IgcIdNode* find(int id) const noexcept {
    return findIf(id, [id](const IgcIdNode* n) { return n->id() == id; });
  }
  IgcIdNode* find(const IgcId_Key_* key) const noexcept { return find(key->id()); }
};
