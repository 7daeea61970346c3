#pragma once
// A list of half-open integer runs, built by appending in any order and put
// into canonical form (sorted, non-empty, neither overlapping nor touching)
// lazily, by the first reader, under one process-wide lock.

#include <atomic>
#include <functional>

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcDq.h"
#include "Igc/IgcExtent.h"
#include "Igc/IgcMutex.h"

class IgcExtent_node;
struct IgcExtent_node_d {};

// By start, then end, then node address.
struct IgcExtent_nodeCmp {
  bool operator()(const IgcExtent_node& a, const IgcExtent_node& b) const noexcept;
};

class IgcExtent_node : public IgcDqNode<IgcExtent_node, IgcExtent_nodeCmp, IgcExtent_node_d>, public IgcAllocPoolCDT {
 public:
  explicit IgcExtent_node(const IgcExtent& e) noexcept : extent(e) {}

  IgcExtent extent;
};

inline bool IgcExtent_nodeCmp::operator()(const IgcExtent_node& a, const IgcExtent_node& b) const noexcept {
  if (a.extent.start != b.extent.start) return a.extent.start < b.extent.start;
  if (a.extent.end != b.extent.end) return a.extent.end < b.extent.end;
  return std::less<const IgcExtent_node*>()(&a, &b);
}

class IgcExtentList {
 public:
  using Root = IgcDq<IgcExtent_node, IgcExtent_nodeCmp, IgcExtent_node_d>;
  using Iterator = Root::Iterator;

  // Empty and merged.
  IgcExtentList() noexcept = default;
  // One run stored as given, with bounds (a, b); the caller passes a <= b.
  IgcExtentList(int a, int b);
  // Copies merge the source first.
  IgcExtentList(const IgcExtentList& o);
  IgcExtentList& operator=(const IgcExtentList& o);
  ~IgcExtentList() = default;

  // Adds the run (ordered) at the end; bounds and the merge mark are left alone.
  void append(int a, int b);
  // Adds the run at its sorted place; bounds and the merge mark are left alone.
  void insertSorted(int a, int b);

  // Appends a copy of every run of o and marks the list unmerged.
  void unite(const IgcExtentList& o);
  // This list becomes its intersection with o (merged).
  void intersect(const IgcExtentList& o);
  // This list becomes this minus o (merged).
  void subtract(const IgcExtentList& o);
  bool operator==(const IgcExtentList& o) const;
  bool operator!=(const IgcExtentList& o) const { return !(*this == o); }
  // True when every run of o lies inside one run of this list.
  bool contains(const IgcExtentList& o) const;

  // Every run times k (ends exchanged when k < 0); products saturate at the int range.
  void scale(int k);
  // Every run times f, rounded outward.
  void scale(double f);
  void translate(int d);
  void translateBack(int d);

  // Puts the list into merged form, under "IgcExtentList::doMergeLock".
  void doMerge() const;
  void ensureMerged() const {
    if (unmerged_.load(std::memory_order_acquire)) doMerge();
  }
  bool isMerged() const noexcept { return !unmerged_.load(std::memory_order_acquire); }

  // Readers: each merges first.
  IgcExtent bounds() const {
    ensureMerged();
    return bounds_;
  }
  bool isEmpty() const {
    ensureMerged();
    return runs_.isEmpty();
  }
  int count() const {
    ensureMerged();
    return runs_.count();
  }
  Root& runs() const {
    ensureMerged();
    return runs_;
  }
  Iterator begin() const { return runs().begin(); }
  Iterator end() const { return runs_.end(); }

 private:
  void copyRunsFrom(const IgcExtentList& o);
  void recomputeBounds() const noexcept;
  void markUnmerged() noexcept { unmerged_.store(true, std::memory_order_release); }

  static IgcMutex doMergeLock_;

  mutable Root runs_;
  mutable IgcExtent bounds_;
  mutable std::atomic<bool> unmerged_{false};
};
