#pragma once
// Intrusive binary heap balanced by subtree sizes. An object carries one
// IgcPqNode base per heap it can sit in (the tag D tells the bases apart);
// the heap's top is the entry that comes first. The heap takes no locks and
// never allocates: its owner locks.
//
// Operations take the ordering as a callable: before(a, b) is true when the
// object a comes first, or may stand in front of b (ties count as before).

#include <cstdint>

template <class T, class Cmp, class D>
class IgcPqRoot;

template <class T, class Cmp = void, class D = void>
class IgcPqNode {
 public:
  using Node = IgcPqNode<T, Cmp, D>;

  IgcPqNode() noexcept = default;
  IgcPqNode(const IgcPqNode&) noexcept {}
  IgcPqNode& operator=(const IgcPqNode&) noexcept { return *this; }

  // In a heap exactly while the subtree size is positive.
  bool isInHeap() const noexcept { return size_ > 0; }
  Node* parent() const noexcept { return parent_; }
  Node* left() const noexcept { return left_; }
  Node* right() const noexcept { return right_; }
  int32_t subtreeSize() const noexcept { return size_; }

  T* object() noexcept { return static_cast<T*>(this); }
  const T* object() const noexcept { return static_cast<const T*>(this); }

 private:
  friend class IgcPqRoot<T, Cmp, D>;

  Node* parent_ = nullptr;
  Node* left_ = nullptr;
  Node* right_ = nullptr;
  int32_t size_ = 0;
};

template <class T, class Cmp = void, class D = void>
class IgcPqRoot {
 public:
  using Node = IgcPqNode<T, Cmp, D>;

  IgcPqRoot() noexcept = default;
  IgcPqRoot(const IgcPqRoot&) = delete;
  IgcPqRoot& operator=(const IgcPqRoot&) = delete;

  bool isEmpty() const noexcept { return top_ == nullptr; }
  int32_t count() const noexcept { return top_ ? top_->size_ : 0; }
  T* top() noexcept { return top_ ? top_->object() : nullptr; }
  Node* topNode() const noexcept { return top_; }

  // Walks down from the top, counting the new entry in every subtree it
  // passes; where the carried entry comes before the node met, the two change
  // places and the displaced node is carried on. The walk goes left when the
  // left subtree is smaller than the right one, right otherwise, and the
  // carried entry attaches where the chosen child is missing.
  template <class Before>
  void insert(Node* n, const Before& before) {
    n->parent_ = n->left_ = n->right_ = nullptr;
    if (!top_) {
      n->size_ = 1;
      top_ = n;
      return;
    }
    Node* carry = n;
    Node* cur = top_;
    for (;;) {
      ++cur->size_;
      if (before(*carry->object(), *cur->object())) {
        takePlace(carry, cur);
        Node* t = cur;
        cur = carry;
        carry = t;
      }
      int32_t ls = cur->left_ ? cur->left_->size_ : 0;
      int32_t rs = cur->right_ ? cur->right_->size_ : 0;
      Node*& slot = ls < rs ? cur->left_ : cur->right_;
      if (!slot) {
        slot = carry;
        carry->parent_ = cur;
        carry->left_ = carry->right_ = nullptr;
        carry->size_ = 1;
        return;
      }
      cur = slot;
    }
  }

  // Uncounts the entry in its ancestors, sinks it past its first-coming
  // child until it is a leaf, and detaches it. Nothing for an entry not in
  // the heap.
  template <class Before>
  void remove(Node* n, const Before& before) {
    if (!n->isInHeap()) return;
    for (Node* a = n->parent_; a; a = a->parent_) --a->size_;
    for (Node* c; (c = firstChild(n, before)) != nullptr;) {
      swapWithChild(n, c);
      --c->size_;  // c now roots the subtree that loses n
    }
    if (Node* p = n->parent_)
      (p->left_ == n ? p->left_ : p->right_) = nullptr;
    else
      top_ = nullptr;
    n->parent_ = n->left_ = n->right_ = nullptr;
    n->size_ = 0;
  }

  // After a key change: up past parents the entry comes before, then down
  // past children that come before it.
  template <class Before>
  void update(Node* n, const Before& before) {
    if (!n->isInHeap()) return;
    while (n->parent_ && before(*n->object(), *n->parent_->object()) && !before(*n->parent_->object(), *n->object()))
      swapWithChild(n->parent_, n);
    for (Node* c; (c = firstChild(n, before)) != nullptr && before(*c->object(), *n->object()) &&
                  !before(*n->object(), *c->object());)
      swapWithChild(n, c);
  }

  // Takes every entry out (in no particular order), calling f on each after
  // it is detached.
  template <class F>
  void clear(const F& f) {
    while (Node* n = top_) {
      while (n->left_ || n->right_) n = n->left_ ? n->left_ : n->right_;
      if (Node* p = n->parent_) {
        (p->left_ == n ? p->left_ : p->right_) = nullptr;
        for (Node* a = p; a; a = a->parent_) --a->size_;
      } else {
        top_ = nullptr;
      }
      n->parent_ = n->left_ = n->right_ = nullptr;
      n->size_ = 0;
      f(n->object());
    }
  }

  // Visits every entry, parents before children.
  template <class F>
  void forEach(const F& f) const {
    visit(top_, f);
  }

 private:
  template <class F>
  static void visit(Node* n, const F& f) {
    if (!n) return;
    f(*n->object());
    visit(n->left_, f);
    visit(n->right_, f);
  }

  template <class Before>
  static Node* firstChild(Node* n, const Before& before) {
    Node* l = n->left_;
    Node* r = n->right_;
    if (!l) return r;
    if (!r) return l;
    return before(*l->object(), *r->object()) ? l : r;
  }

  void replaceChildLink(Node* parent, Node* from, Node* to) noexcept {
    if (!parent)
      top_ = to;
    else if (parent->left_ == from)
      parent->left_ = to;
    else
      parent->right_ = to;
  }

  // The detached node n takes the place (links and subtree size) of the
  // heap node m; m is left detached.
  void takePlace(Node* n, Node* m) noexcept {
    n->parent_ = m->parent_;
    n->left_ = m->left_;
    n->right_ = m->right_;
    n->size_ = m->size_;
    replaceChildLink(m->parent_, m, n);
    if (n->left_) n->left_->parent_ = n;
    if (n->right_) n->right_->parent_ = n;
    m->parent_ = m->left_ = m->right_ = nullptr;
    m->size_ = 0;
  }

  // Exchanges the places of p and its child c; subtree sizes stay with the places.
  void swapWithChild(Node* p, Node* c) noexcept {
    Node* g = p->parent_;
    bool cLeft = p->left_ == c;
    Node* other = cLeft ? p->right_ : p->left_;
    Node* cl = c->left_;
    Node* cr = c->right_;
    replaceChildLink(g, p, c);
    c->parent_ = g;
    if (cLeft) {
      c->left_ = p;
      c->right_ = other;
    } else {
      c->right_ = p;
      c->left_ = other;
    }
    if (other) other->parent_ = c;
    p->parent_ = c;
    p->left_ = cl;
    p->right_ = cr;
    if (cl) cl->parent_ = p;
    if (cr) cr->parent_ = p;
    int32_t s = p->size_;
    p->size_ = c->size_;
    c->size_ = s;
  }

  Node* top_ = nullptr;
};
