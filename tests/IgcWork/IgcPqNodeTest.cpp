/*
 * Exercises an intrusive binary heap that keeps the smallest key on top and whose links live
 * inside the items. A recursive checker verifies parent links, subtree sizes and key order, a long
 * random run is compared with a sorted multiset, and short tests pin down balance, ties and
 * removal. The comparison is passed to insert, remove and update on every call, so calls on one
 * heap have to agree on the key order; the two predicates used here differ only on ties.
 */
#include "IgcWork/IgcPqNode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {

// The id separates items with equal keys in the oracle; the predicates look at key alone.
struct Item : IgcPqNode<Item> {
  int key = 0;
  int id = 0;
};

using Root = IgcPqRoot<Item>;
using Node = IgcPqNode<Item>;

// Ties count as before, as in the purge order.
auto beforeOrEqual = [](const Item& a, const Item& b) { return a.key <= b.key; };
auto strictlyBefore = [](const Item& a, const Item& b) { return a.key < b.key; };

// Links, subtree sizes and heap order of the subtree at n; returns its depth.
int check(const Node* n, const Node* parent, int* count) {
  if (!n) return 0;
  EXPECT_EQ(n->parent(), parent);
  EXPECT_TRUE(n->isInHeap());
  int32_t ls = n->left() ? n->left()->subtreeSize() : 0;
  int32_t rs = n->right() ? n->right()->subtreeSize() : 0;
  EXPECT_EQ(n->subtreeSize(), 1 + ls + rs);
  if (parent) {
    EXPECT_LE(parent->object()->key, n->object()->key);
  }
  ++*count;
  int dl = check(n->left(), n, count);
  int dr = check(n->right(), n, count);
  return 1 + std::max(dl, dr);
}

int checkHeap(const Root& root) {
  int count = 0;
  int depth = check(root.topNode(), nullptr, &count);
  EXPECT_EQ(count, root.count());
  return depth;
}

// An item outside the heap is inserted whatever op was drawn; for one inside, 0 removes it, 1
// changes its key, 2 removes the top and 3 does nothing.
template <class Before>
void randomOperations(const Before& before, unsigned seed) {
  std::mt19937 rng(seed);
  constexpr int kItems = 300;
  std::vector<Item> items(kItems);
  for (int i = 0; i < kItems; ++i) items[i].id = i;
  std::multiset<std::pair<int, int>> oracle;
  Root root;
  for (int step = 0; step < 20000; ++step) {
    Item& it = items[rng() % kItems];
    int op = int(rng() % 4);
    int newKey = int(rng() % 50);  // many equal keys
    if (!it.isInHeap()) {
      it.key = newKey;
      root.insert(&it, before);
      oracle.insert({it.key, it.id});
    } else if (op == 0) {
      oracle.erase(oracle.find({it.key, it.id}));
      root.remove(&it, before);
      EXPECT_FALSE(it.isInHeap());
    } else if (op == 1) {
      // The oracle finds entries by key and id, so the old pair must go before the key is
      // overwritten; afterwards find could return end(), which erase must not get.
      oracle.erase(oracle.find({it.key, it.id}));
      it.key = newKey;
      root.update(&it, before);
      oracle.insert({it.key, it.id});
    } else if (op == 2 && !root.isEmpty()) {
      Item* top = root.top();
      // Only keys are compared, because among equal keys the heap may have another id on top than
      // the oracle.
      EXPECT_EQ(top->key, oracle.begin()->first);
      oracle.erase(oracle.find({top->key, top->id}));
      root.remove(top, before);
    }
    ASSERT_EQ(root.count(), int32_t(oracle.size()));
    if (!oracle.empty()) {
      ASSERT_EQ(root.top()->key, oracle.begin()->first) << "step " << step;
    }
    if (step % 97 == 0) checkHeap(root);
  }
  checkHeap(root);
  int cleared = 0;
  root.clear([&](Item* i) {
    // The item is already unlinked when the callback receives it.
    EXPECT_FALSE(i->isInHeap());
    ++cleared;
  });
  EXPECT_EQ(cleared, int(oracle.size()));
  EXPECT_TRUE(root.isEmpty());
}

TEST(IgcPqNode, RandomOperationsMatchAnOrderedOracle) {
  for (unsigned seed : {1u, 2u, 3u}) {
    randomOperations(beforeOrEqual, seed);
    randomOperations(strictlyBefore, seed + 100);
  }
}

TEST(IgcPqNode, InsertionKeepsTheTreeBalanced) {
  constexpr int kN = 1023;  // a complete tree of depth 10
  struct Order {
    const char* name;
    int (*key)(int i, std::mt19937& rng);
  } orders[] = {
      {"ascending", [](int i, std::mt19937&) { return i; }},
      {"descending", [](int i, std::mt19937&) { return kN - i; }},
      {"equal", [](int, std::mt19937&) { return 5; }},
      {"random", [](int, std::mt19937& rng) { return int(rng() % 1000); }},
  };
  for (const Order& o : orders) {
    std::mt19937 rng(7);
    std::vector<Item> items(kN);
    Root root;
    for (int i = 0; i < kN; ++i) {
      items[i].key = o.key(i, rng);
      root.insert(&items[i], beforeOrEqual);
    }
    // 1023 nodes fill ten levels exactly, 1 + 2 + ... + 512, so a single misplaced node would give
    // depth 11.
    EXPECT_EQ(checkHeap(root), 10) << o.name;
    root.clear([](Item*) {});
  }
}

TEST(IgcPqNode, TiesGoInFrontOfEqualEntries) {
  Item a, b, c;
  a.key = b.key = c.key = 1;
  Root root;
  root.insert(&a, beforeOrEqual);
  root.insert(&b, beforeOrEqual);
  EXPECT_EQ(root.top(), &b);
  // With the strict test a tie does not displace the top, so c ends up below b.
  root.insert(&c, strictlyBefore);
  EXPECT_EQ(root.top(), &b);
  // A key change moves an entry past a parent it strictly precedes only.
  a.key = 1;
  root.update(&a, beforeOrEqual);
  EXPECT_EQ(root.top(), &b);
  a.key = 0;
  root.update(&a, beforeOrEqual);
  EXPECT_EQ(root.top(), &a);
  checkHeap(root);
  root.clear([](Item*) {});
}

TEST(IgcPqNode, RemovingTheOnlyEntryEmptiesTheHeap) {
  Item a;
  Root root;
  root.insert(&a, beforeOrEqual);
  EXPECT_EQ(root.count(), 1);
  root.remove(&a, beforeOrEqual);
  EXPECT_TRUE(root.isEmpty());
  EXPECT_EQ(a.parent(), nullptr);
  root.remove(&a, beforeOrEqual);  // not in the heap: nothing
  EXPECT_TRUE(root.isEmpty());
}

}  // namespace
