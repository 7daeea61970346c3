#pragma once
// Lists of plain values on the intrusive lists: one pooled node per value,
// with the list merge sort and a unique pass. IgcKeyList collects key ids.
//
// Cmp is a function object on values: Cmp()(a, b) is true when a < b.

#include <functional>
#include <utility>

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcDq.h"

template <class T>
struct IgcList_d {};

template <class T, class Cmp>
class IgcList_node : public IgcDqNode<IgcList_node<T, Cmp>, Cmp, IgcList_d<T>>, public IgcAllocPoolCDT {
 public:
  explicit IgcList_node(const T& v) : value_(v) {}
  T value_;
};

struct IgcList_int__cmp {
  bool operator()(int a, int b) const noexcept { return a < b; }
};

template <class T, class Cmp = std::less<T>, class D = IgcList_d<T>>
class IgcListT {
 public:
  using Node = IgcList_node<T, Cmp>;
  using Root = IgcDqNodeRoot__<Node, Cmp, IgcList_d<T>>;
  using NodeBase = typename Root::Node;

  // A position in the list; the end position is the root.
  class Iterator {
   public:
    Iterator() noexcept = default;
    explicit Iterator(NodeBase* n) noexcept : n_(n) {}
    T& operator*() const noexcept { return n_->object()->value_; }
    T* operator->() const noexcept { return &n_->object()->value_; }
    Iterator& operator++() noexcept {
      n_ = n_->next();
      return *this;
    }
    Iterator& operator--() noexcept {
      n_ = n_->prev();
      return *this;
    }
    bool operator==(const Iterator& o) const noexcept { return n_ == o.n_; }
    NodeBase* node() const noexcept { return n_; }

   private:
    NodeBase* n_ = nullptr;
  };

  class ConstIterator {
   public:
    ConstIterator() noexcept = default;
    explicit ConstIterator(const NodeBase* n) noexcept : n_(n) {}
    const T& operator*() const noexcept { return n_->object()->value_; }
    const T* operator->() const noexcept { return &n_->object()->value_; }
    ConstIterator& operator++() noexcept {
      n_ = n_->next();
      return *this;
    }
    bool operator==(const ConstIterator& o) const noexcept { return n_ == o.n_; }

   private:
    const NodeBase* n_ = nullptr;
  };

  IgcListT() noexcept = default;
  IgcListT(const IgcListT& o) : IgcListT() { appendAll(o); }
  IgcListT& operator=(const IgcListT& o) {
    if (this != &o) {
      IgcListT copy(o);
      deleteAll();
      root_.spliceBefore(copy.root_.next(), &copy.root_);
    }
    return *this;
  }
  virtual ~IgcListT() { deleteAll(); }

  void append(const T& v) { root_.append(new Node(v)); }
  void prepend(const T& v) { root_.prepend(new Node(v)); }

  bool isEmpty() const noexcept { return root_.isEmpty(); }
  int count() const noexcept { return root_.count(); }
  Iterator begin() noexcept { return Iterator(root_.next()); }
  Iterator end() noexcept { return Iterator(&root_); }
  ConstIterator begin() const noexcept { return ConstIterator(root_.next()); }
  ConstIterator end() const noexcept { return ConstIterator(&root_); }
  const T& front() const noexcept { return root_.first()->value_; }
  const T& back() const noexcept { return root_.last()->value_; }

  // Unlinks the node at pos, moves pos to the following node, deletes the
  // node and returns its value.
  T erase(Iterator& pos) {
    NodeBase* n = pos.node();
    ++pos;
    n->unlink();
    T v = std::move(n->object()->value_);
    delete n;
    return v;
  }

  void deleteAll() noexcept { root_.deleteAll(); }

  // Merge sort, ascending by Cmp; n is the current number of values. Not
  // stable: equal values can change places.
  void sort(int n) {
    root_.sortWith(n, [](const Node& a, const Node& b) { return Cmp()(a.value_, b.value_); });
  }
  void sort() { sort(count()); }

  // After a sort: deletes every node whose value equals that of the node
  // kept before it.
  void unique() {
    Iterator kept = begin();
    if (kept == end()) return;
    Iterator it = kept;
    ++it;
    while (it != end()) {
      if (*it == *kept) {
        erase(it);
      } else {
        kept = it;
        ++it;
      }
    }
  }

  Root& root() noexcept { return root_; }

 private:
  void appendAll(const IgcListT& o) {
    for (const T& v : o) append(v);
  }

  Root root_;
};

// Key ids collected from property bags.
class IgcKeyList : public IgcListT<int, IgcList_int__cmp> {};
