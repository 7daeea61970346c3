#pragma once
// Intrusive circular doubly linked lists. An object carries one IgcDqNode base
// per list it can sit in (the tag D tells the bases apart); a list head is a
// sentinel root of the same shape. Lists take no locks: their owners do.
//
// Cmp is a default-constructible function object; Cmp()(a, b) is true when
// the object a comes strictly before b. It is needed only by sort().

#include <cstddef>

template <class T, class Cmp = void, class D = void>
class IgcDqNodeRoot__;

template <class T, class Cmp = void, class D = void>
class IgcDqNode {
 public:
  using Node = IgcDqNode<T, Cmp, D>;

  IgcDqNode() noexcept : next_(nullptr), prev_(nullptr) {}
  // A copy is in no list; assignment keeps the node's own links.
  IgcDqNode(const IgcDqNode&) noexcept : next_(nullptr), prev_(nullptr) {}
  IgcDqNode& operator=(const IgcDqNode&) noexcept { return *this; }
  // Does not unlink: owners unlink before deleting.
  virtual ~IgcDqNode() = default;

  virtual bool isRoot() const noexcept { return false; }

  Node* next() const noexcept { return next_; }
  Node* prev() const noexcept { return prev_; }
  bool isLinked() const noexcept { return next_ != nullptr; }

  // The object this node is a base of; never call it on a root.
  T* object() noexcept { return static_cast<T*>(this); }
  const T* object() const noexcept { return static_cast<const T*>(this); }

  // Links n between this node's predecessor and this node (on a root: append).
  void linkBefore(Node* n) noexcept {
    n->prev_ = prev_;
    n->next_ = this;
    prev_->next_ = n;
    prev_ = n;
  }
  // Links n between this node and its successor (on a root: insert at the front).
  void linkAfter(Node* n) noexcept {
    n->next_ = next_;
    n->prev_ = this;
    next_->prev_ = n;
    next_ = n;
  }
  // Takes the node out of its list; a node in no list is left alone.
  void unlink() noexcept {
    if (next_) {
      next_->prev_ = prev_;
      prev_->next_ = next_;
      next_ = nullptr;
      prev_ = nullptr;
    }
  }

  // Move the run [first, end) of a list (end may be that list's root) to
  // just after / just before this node. Nothing happens when first == end.
  void spliceAfter(Node* first, Node* end) noexcept {
    if (first == end) return;
    Node* last = cut(first, end);
    Node* after = next_;
    next_ = first;
    first->prev_ = this;
    last->next_ = after;
    after->prev_ = last;
  }
  void spliceBefore(Node* first, Node* end) noexcept {
    if (first == end) return;
    Node* last = cut(first, end);
    Node* before = prev_;
    before->next_ = first;
    first->prev_ = before;
    last->next_ = this;
    prev_ = last;
  }

 private:
  friend class IgcDqNodeRoot__<T, Cmp, D>;

  // Detaches [first, end) from its list; returns the run's last node.
  static Node* cut(Node* first, Node* end) noexcept {
    Node* last = end->prev_;
    first->prev_->next_ = end;
    end->prev_ = first->prev_;
    return last;
  }

  Node* next_;
  Node* prev_;
};

// The sentinel head: empty when it points to itself; the first node is
// next(), the last prev().
template <class T, class Cmp, class D>
class IgcDqNodeRoot__ : public IgcDqNode<T, Cmp, D> {
 public:
  using Node = IgcDqNode<T, Cmp, D>;

  class Iterator {
   public:
    Iterator() noexcept = default;
    explicit Iterator(Node* n) noexcept : n_(n) {}
    T& operator*() const noexcept { return *n_->object(); }
    T* operator->() const noexcept { return n_->object(); }
    Iterator& operator++() noexcept {
      n_ = n_->next();
      return *this;
    }
    Iterator& operator--() noexcept {
      n_ = n_->prev();
      return *this;
    }
    bool operator==(const Iterator& o) const noexcept { return n_ == o.n_; }
    Node* node() const noexcept { return n_; }

   private:
    Node* n_ = nullptr;
  };

  class ConstIterator {
   public:
    ConstIterator() noexcept = default;
    explicit ConstIterator(const Node* n) noexcept : n_(n) {}
    ConstIterator(const Iterator& i) noexcept : n_(i.node()) {}  // NOLINT(google-explicit-constructor)
    const T& operator*() const noexcept { return *n_->object(); }
    const T* operator->() const noexcept { return n_->object(); }
    ConstIterator& operator++() noexcept {
      n_ = n_->next();
      return *this;
    }
    ConstIterator& operator--() noexcept {
      n_ = n_->prev();
      return *this;
    }
    bool operator==(const ConstIterator& o) const noexcept { return n_ == o.n_; }
    const Node* node() const noexcept { return n_; }

   private:
    const Node* n_ = nullptr;
  };

  IgcDqNodeRoot__() noexcept { this->next_ = this->prev_ = this; }
  IgcDqNodeRoot__(const IgcDqNodeRoot__&) = delete;
  IgcDqNodeRoot__& operator=(const IgcDqNodeRoot__&) = delete;
  // A root should be empty when destroyed; nodes still listed are detached
  // (not deleted) so that none keeps pointing at the dead root.
  ~IgcDqNodeRoot__() override { detachAll(); }

  bool isRoot() const noexcept override { return true; }

  bool isEmpty() const noexcept { return this->next_ == this; }
  // root.next: the root itself when empty.
  Iterator begin() noexcept { return Iterator(this->next_); }
  Iterator end() noexcept { return Iterator(this); }
  ConstIterator begin() const noexcept { return ConstIterator(this->next_); }
  ConstIterator end() const noexcept { return ConstIterator(this); }
  // Number of nodes, by walking the circle.
  int count() const noexcept {
    int n = 0;
    for (const Node* p = this->next_; p != this; p = p->next_) ++n;
    return n;
  }

  T* first() noexcept { return isEmpty() ? nullptr : this->next_->object(); }
  T* last() noexcept { return isEmpty() ? nullptr : this->prev_->object(); }
  const T* first() const noexcept { return isEmpty() ? nullptr : this->next_->object(); }
  const T* last() const noexcept { return isEmpty() ? nullptr : this->prev_->object(); }

  void append(Node* n) noexcept { this->linkBefore(n); }
  void prepend(Node* n) noexcept { this->linkAfter(n); }
  // Takes the node at the front / at the back out of the list; null when empty.
  T* popFront() noexcept { return take(this->next_); }
  T* popBack() noexcept { return take(this->prev_); }

  // Unlinks and deletes every node, front first.
  void deleteAll() noexcept {
    while (!isEmpty()) {
      Node* n = this->next_;
      n->unlink();
      delete n;
    }
  }
  // Unlinks every node without deleting it.
  void detachAll() noexcept {
    while (!isEmpty()) this->next_->unlink();
  }

  // Merge sort of the first n nodes (n must be the node count), ascending by
  // Cmp. Not stable: two equal objects can change places.
  void sort(int n) {
    sortWith(n, [](const T& a, const T& b) { return Cmp()(a, b); });
  }
  void sort() { sort(count()); }

  // The same sort with a comparison of the caller's: less(a, b) is true when
  // a comes strictly before b.
  template <class Less>
  void sortWith(int n, const Less& less) {
    if (n < 2) return;
    if (n == 2) {
      Node* a = this->next_;
      if (less(*a->object(), *a->next_->object())) return;
      a->unlink();
      this->linkBefore(a);
      return;
    }
    int h = n / 2;
    Node* mid = this->next_;
    for (int i = 0; i < h; ++i) mid = mid->next_;
    IgcDqNodeRoot__ a, b;
    b.spliceBefore(mid, this);
    a.spliceBefore(this->next_, this);
    if (h > 1) a.sortWith(h, less);
    if (n - h > 1) b.sortWith(n - h, less);
    mergeFrom(a, b, less);
  }

 private:
  T* take(Node* n) noexcept {
    if (n == this) return nullptr;
    n->unlink();
    return n->object();
  }
  void appendAll(IgcDqNodeRoot__& from) noexcept { this->spliceBefore(from.next_, &from); }

  // Merges the sorted lists a and b onto the end of this list.
  template <class Less>
  void mergeFrom(IgcDqNodeRoot__& a, IgcDqNodeRoot__& b, const Less& less) {
    for (;;) {
      if (a.isEmpty()) {
        appendAll(b);
        return;
      }
      if (b.isEmpty()) {
        appendAll(a);
        return;
      }
      const T& firstB = *b.next_->object();
      if (!less(firstB, *a.prev_->object())) {
        appendAll(a);
        appendAll(b);
        return;
      }
      const T& firstA = *a.next_->object();
      if (!less(firstA, *b.prev_->object())) {
        appendAll(b);
        appendAll(a);
        return;
      }
      if (less(firstA, firstB)) {
        Node* e = a.next_;
        while (e != &a && less(*e->object(), firstB)) e = e->next_;
        this->spliceBefore(a.next_, e);
      } else if (less(firstB, firstA)) {
        Node* e = b.next_;
        while (e != &b && less(*e->object(), firstA)) e = e->next_;
        this->spliceBefore(b.next_, e);
      } else {
        this->spliceBefore(a.next_, a.next_->next_);
        this->spliceBefore(b.next_, b.next_->next_);
      }
    }
  }
};

template <class T, class Cmp = void, class D = void>
using IgcDqNodeRoot = IgcDqNodeRoot__<T, Cmp, D>;

// A list that owns its nodes: its destructor deletes every node.
template <class T, class Cmp = void, class D = void>
class IgcDq : public IgcDqNodeRoot__<T, Cmp, D> {
 public:
  IgcDq() noexcept = default;
  ~IgcDq() override { this->deleteAll(); }
};

// Calls f on every object of a list, front first. f must not unlink the
// node it is given.
template <class List, class F>
void IgcDqForEach(const List& list, F&& f) {
  for (auto* n = list.next(); n != &list; n = n->next()) f(*n->object());
}
