#pragma once
// A list of half-open integer runs, built by appending in any order and put
// into canonical form (sorted, non-empty, neither overlapping nor touching)
// lazily, by the first reader, under one process-wide lock.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcDq.h"
#include "Igc/IgcExtent.h"
#include "Igc/IgcMutex.h"

// An allocator whose elements added by a resize are left unwritten: every
// user of a run array writes the runs before it reads them.
template <class T>
struct IgcUnfilledAllocator : std::allocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = IgcUnfilledAllocator<U>;
  };
  IgcUnfilledAllocator() noexcept = default;
  template <class U>
  IgcUnfilledAllocator(const IgcUnfilledAllocator<U>&) noexcept {}
  template <class U>
  void construct(U*) noexcept {}
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};

// Runs read out of lists and built by the set operations below.
using IgcExtentRuns = std::vector<IgcExtent, IgcUnfilledAllocator<IgcExtent>>;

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

  // Run nodes set aside during one operation and reused before new ones are
  // made; whatever is left is deleted with the cache.
  class NodeCache {
   public:
    NodeCache() noexcept = default;
    NodeCache(const NodeCache&) = delete;
    NodeCache& operator=(const NodeCache&) = delete;
    ~NodeCache() { nodes_.deleteAll(); }

    IgcExtent_node* take(const IgcExtent& e) {
      if (nodes_.isEmpty()) return new IgcExtent_node(e);
      IgcExtent_node* n = nodes_.popFront();
      n->extent = e;
      return n;
    }
    // Takes over every node of the list; they are reused first.
    void giveAll(Root& list) noexcept { nodes_.spliceAfter(list.next(), &list); }
    // Takes over the nodes of the list from first to its end.
    void giveFrom(Root::Node* first, Root& list) noexcept { nodes_.spliceAfter(first, &list); }

   private:
    Root nodes_;
  };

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
  // Adds the run (ordered) in merged order, keeping bounds and the merge mark
  // exact: on a merged list whose last run starts at or before it, an empty
  // run is dropped, a run touching or overlapping the last run widens it and
  // any other run is added at the end. Any other run (one starting before the
  // last run, or any run on an unmerged list) is appended for the lazy merge
  // and the answer is false.
  bool appendMerged(int a, int b);
  bool appendMerged(int a, int b, NodeCache& cache);

  // Appends n runs given in merged order (sorted, non-empty, each starting
  // after the previous one ends) to a merged list whose last run starts at or
  // before the first of them, as appendMerged does for each: bounds and the
  // merge mark stay exact. Debug and sanitizer builds abort on any other input.
  void appendMergedRuns(const IgcExtent* runs, std::size_t n, NodeCache& cache);
  // The merged list holds exactly these n runs, given in merged order: its
  // nodes are rewritten in place, the missing ones taken from the cache, the
  // ones left over handed to it. When a node cannot be made, the list holds
  // the runs written so far (bounds exact) and every node stays in it.
  void assignMergedRuns(const IgcExtent* runs, std::size_t n, NodeCache& cache);
  // Hands every node to the cache: the list is empty and merged.
  void clearInto(NodeCache& cache) noexcept;
  // The runs in merged form (the list is merged first).
  void copyRunsTo(IgcExtentRuns& out) const;
  // The same for up to kReadAtOnce lists read side by side, so that their
  // node loads overlap: outs[k] gets the runs of lists[k].
  static constexpr int kReadAtOnce = 4;
  static void copyRunsTo(const IgcExtentList* const* lists, IgcExtentRuns* outs, int n);
  // The list (merged first) holds exactly these runs.
  bool equals(const IgcExtent* runs, std::size_t n) const;

  // Set operations on runs in merged order; out (resized to fit) gets the
  // result in merged order.
  static void uniteRuns(const IgcExtent* a, std::size_t na, const IgcExtent* b, std::size_t nb,
                        IgcExtentRuns& out);
  static void intersectRuns(const IgcExtent* a, std::size_t na, const IgcExtent* b, std::size_t nb,
                            IgcExtentRuns& out);
  static void subtractRuns(const IgcExtent* a, std::size_t na, const IgcExtent* b, std::size_t nb,
                           IgcExtentRuns& out);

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

#if defined(NDEBUG) && !defined(PICTAVO_SANITIZED)
  static constexpr bool kCheckOrder = false;
#else
  static constexpr bool kCheckOrder = true;  // debug and sanitizer builds
#endif
  // Aborts: a run was pushed out of merged order.
  [[noreturn]] static void orderFault();
  // The merged-order step of appendMerged for callers that guarantee its
  // conditions: a merged list whose last run starts at or before e.
  void pushMerged(const IgcExtent& e, NodeCache& cache) {
    if (kCheckOrder && !(isMerged() && e.start <= e.end)) orderFault();
    if (!runs_.isEmpty()) {
      IgcExtent& last = runs_.last()->extent;
      if (kCheckOrder && e.start < last.start) orderFault();
      if (e.start <= last.end) {  // touching or overlapping: widen
        if (last.end < e.end) last.end = bounds_.end = e.end;
        return;
      }
      if (e.start == e.end) return;
    } else {
      if (e.start == e.end) return;
      bounds_.start = e.start;
    }
    runs_.append(cache.take(e));
    bounds_.end = e.end;
  }
  // This list becomes op(this runs, o runs), merged, reusing its nodes.
  template <class Op>
  void replaceBy(const IgcExtentList& o, Op op);

  static IgcMutex doMergeLock_;

  mutable Root runs_;
  mutable IgcExtent bounds_;
  mutable std::atomic<bool> unmerged_{false};
};
