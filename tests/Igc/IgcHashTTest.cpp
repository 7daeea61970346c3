/*
 * Tests a hash table that links its nodes through fields inside the nodes themselves. The bucket
 * array appears with the first insertion, doubles and halves with the count and is freed when the
 * count reaches 0. A chain starts at its bucket, newest node first, and its last node points back
 * to the bucket. Removing only unhooks a node, evicting also calls its evicted(), and the
 * AndDelete methods delete it, so tests that own their nodes unhook them while the nodes still
 * exist. One test compares long random sequences with std::unordered_map.
 */
#include "Igc/IgcHashT.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <random>
#include <set>
#include <unordered_map>
#include <vector>

namespace {

// An id node that counts its deletions and evictions.
struct Item : IgcIdNode {
  explicit Item(int id, int* deaths = nullptr, int* evictions = nullptr)
      : IgcIdNode(id), deaths_(deaths), evictions_(evictions) {}
  ~Item() override {
    if (deaths_) ++*deaths_;
  }
  // Without a counter the call goes on to the base class, whose evicted() ends the process (see
  // EvictingAnIdNodeIsFatal). Tests that evict must therefore pass a counter.
  void evicted() override {
    if (evictions_)
      ++*evictions_;
    else
      IgcIdNode::evicted();
  }
  int* deaths_;
  int* evictions_;
};

// Items 0..n-1 (ids base + i * step), owned by the test.
std::vector<std::unique_ptr<Item>> makeItems(int n, int base = 0, int step = 1, int* deaths = nullptr,
                                             int* evictions = nullptr) {
  // Nodes are held by pointer because the table keeps links to their addresses: growing the vector
  // moves the pointers but not the Items.
  std::vector<std::unique_ptr<Item>> v;
  for (int i = 0; i < n; ++i) v.push_back(std::make_unique<Item>(base + i * step, deaths, evictions));
  return v;
}

void insertAll(IgcIdMap& map, std::vector<std::unique_ptr<Item>>& items, int from = 0, int to = -1) {
  if (to < 0) to = static_cast<int>(items.size());
  for (int i = from; i < to; ++i) map.insert(items[i].get());
}

// Ids in iteration order.
std::vector<int> iterate(const IgcIdMap& map) {
  // first() sets link and index and next() moves them on, so the pair serves as the cursor.
  // Buckets come in rising order, and within one the newest node comes first.
  std::vector<int> ids;
  IgcHashTLink* link;
  int index;
  for (bool ok = map.first(&link, &index); ok; ok = map.next(&link, &index))
    ids.push_back(IgcIdMap::nodeOf(link)->id());
  return ids;
}

bool bucketIsSelfLinked(const IgcHashT_& t, int i) { return t.buckets()[i].hashNext() == &t.buckets()[i]; }

// Two-field key whose hash ignores the second field, so that equality decides.
struct PairKey {
  PairKey(int a, int b) : a_(a), b_(b) {}
  int hash() const { return a_; }
  bool operator==(const PairKey& o) const { return a_ == o.a_ && b_ == o.b_; }
  int a_, b_;
};
struct PairNode : IgcHashTNode<PairNode, PairKey>, PairKey {
  PairNode(int a, int b) : PairKey(a, b) {}
};

class IgcHashTDeathTest : public ::testing::Test {
 protected:
  // In this style the child process runs the test program afresh up to the death test instead of
  // carrying on from a plain fork, which matters when other threads exist.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

}  // namespace

TEST(IgcHashT, NewTableHasNoArrayAndFindsNothing) {
  IgcIdMap map;
  EXPECT_EQ(map.find(0), nullptr);
  EXPECT_EQ(map.find(-7), nullptr);
  IgcId_Key_ key(3);
  EXPECT_EQ(map.find(&key), nullptr);
  EXPECT_EQ(map.buckets(), nullptr);
  EXPECT_EQ(map.count(), 0);
  EXPECT_EQ(map.mask(), 0);
  EXPECT_EQ(map.growAbove(), 0);
  EXPECT_EQ(map.shrinkBelow(), 0);
  EXPECT_TRUE(iterate(map).empty());
}

TEST(IgcHashT, InsertRecordsTableAndReturnsCount) {
  IgcIdMap map;
  Item a(1), b(2);
  EXPECT_EQ(map.insert(&a), 1);
  EXPECT_EQ(map.insert(&b), 2);
  EXPECT_EQ(a.table(), &map);
  EXPECT_TRUE(a.isHashLinked());
  EXPECT_EQ(map.find(1), &a);
  EXPECT_EQ(map.find(IgcId_Key_(2)), &b);
  map.remove(&a);
  EXPECT_EQ(a.table(), nullptr);
  EXPECT_FALSE(a.isHashLinked());
  EXPECT_EQ(map.find(1), nullptr);
  EXPECT_EQ(map.count(), 1);
}

// The array size at each growth point, with the thresholds of each size.
TEST(IgcHashT, GrowsWhenCountWouldPassOneAndAHalfTimesMask) {
  // With 128 buckets the mask is 127 and 127 * 1.5 = 190.5, cut to 190, so the 191st link doubles
  // the array. The lower limits fit buckets / 2 - 63: 1, 65, 193 and 449. The rows give the first
  // and last count for each size, except for 1024, where only the first is given.
  struct Step {
    int count;  // links after the insertion
    int buckets;
    int growAbove;
    int shrinkBelow;
  } steps[] = {
      {1, 128, 190, 1},     {190, 128, 190, 1},   {191, 256, 382, 65},    {382, 256, 382, 65},
      {383, 512, 766, 193}, {766, 512, 766, 193}, {767, 1024, 1534, 449},
  };
  IgcIdMap map;
  auto items = makeItems(767);
  int done = 0;
  for (const Step& s : steps) {
    insertAll(map, items, done, s.count);
    done = s.count;
    SCOPED_TRACE(s.count);
    EXPECT_EQ(map.count(), s.count);
    EXPECT_EQ(map.bucketCount(), s.buckets);
    EXPECT_EQ(map.mask(), s.buckets - 1);
    EXPECT_EQ(map.growAbove(), s.growAbove);
    EXPECT_EQ(map.shrinkBelow(), s.shrinkBelow);
    for (int i = 0; i < done; ++i) ASSERT_EQ(map.find(i), items[i].get()) << i;
    for (int i = 0; i < done; ++i) ASSERT_EQ(items[i]->table(), &map);
  }
  // items is declared after map and so destroyed first; the nodes must be out of the table by
  // then.
  map.removeAll();
}

TEST(IgcHashT, ShrinksBelowThresholdAndFreesTheLastArray) {
  IgcIdMap map;
  auto items = makeItems(191);
  insertAll(map, items);
  ASSERT_EQ(map.bucketCount(), 256);
  // Leaves 65 links, the lower limit for 256 buckets, where the array must not shrink yet. Growing
  // at 191 and shrinking at 64 are far apart, so a count hovering near one limit does not rebuild
  // the array each time.
  for (int i = 190; i >= 65; --i) map.remove(items[i].get());
  EXPECT_EQ(map.count(), 65);
  EXPECT_EQ(map.bucketCount(), 256);
  map.remove(items[64].get());
  EXPECT_EQ(map.count(), 64);
  EXPECT_EQ(map.bucketCount(), 128);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(map.find(i), items[i].get());
  for (int i = 63; i >= 1; --i) map.remove(items[i].get());
  EXPECT_EQ(map.bucketCount(), 128);
  map.remove(items[0].get());
  EXPECT_EQ(map.count(), 0);
  EXPECT_EQ(map.buckets(), nullptr);
  EXPECT_EQ(map.find(0), nullptr);
  map.insert(items[0].get());
  // An array built again after the table ran empty starts with 256 buckets, not the 128 of a new
  // table.
  EXPECT_EQ(map.bucketCount(), 256);
  EXPECT_EQ(map.find(0), items[0].get());
  map.removeAll();
}

TEST(IgcHashT, EmptiedBucketPointsToItselfAndCountsAsEmpty) {
  IgcIdMap map;
  // 133 & 127 = 5 puts b into the bucket of a. The third node keeps the count above 0 when both
  // go, as the array would otherwise be freed.
  Item a(5), b(5 + 128), other(9);
  map.insert(&a);
  map.insert(&b);
  map.insert(&other);
  EXPECT_EQ(map.buckets()[3].hashNext(), nullptr);  // never used
  map.remove(&a);
  map.remove(&b);
  EXPECT_TRUE(bucketIsSelfLinked(map, 5));
  EXPECT_EQ(map.find(5), nullptr);
  EXPECT_EQ(map.find(133), nullptr);
  EXPECT_EQ(iterate(map), std::vector<int>{9});
  map.insert(&a);
  EXPECT_EQ(map.find(5), &a);
  map.removeAll();
}

TEST(IgcHashT, ChainIsCircularAndNewestFirst) {
  IgcIdMap map;
  // 1, 129, 257 and 385 all give 1 when masked with 127 and share bucket 1; e goes to bucket 2.
  Item a(1), b(129), c(257), d(385), e(2);
  for (Item* i : {&a, &b, &c, &d, &e}) map.insert(i);
  EXPECT_EQ(iterate(map), (std::vector<int>{385, 257, 129, 1, 2}));
  EXPECT_EQ(d.hashNext(), &c);
  EXPECT_EQ(a.hashNext(), &map.buckets()[1]);
  EXPECT_EQ(map.buckets()[1].hashNext(), &d);

  map.remove(&c);  // middle of the chain
  EXPECT_EQ(iterate(map), (std::vector<int>{385, 129, 1, 2}));
  for (Item* i : {&a, &b, &d}) EXPECT_EQ(map.find(i->id()), i);
  EXPECT_EQ(map.find(257), nullptr);
  map.remove(&a);  // tail: the predecessor now closes the circle
  EXPECT_EQ(b.hashNext(), &map.buckets()[1]);
  map.remove(&d);  // head
  EXPECT_EQ(map.buckets()[1].hashNext(), &b);
  EXPECT_EQ(map.find(129), &b);
  map.removeAll();
}

TEST(IgcHashT, NegativeIdsUseTheirLowBits) {
  IgcIdMap map;
  Item a(-1), b(127), c(INT32_MIN);
  for (Item* i : {&a, &b, &c}) map.insert(i);
  // -1 & 127 and 127 & 127 are both 127, so a and b share the last bucket, b in front as the newer
  // one. The low 7 bits of INT32_MIN are 0, which puts c first.
  EXPECT_EQ(iterate(map), (std::vector<int>{INT32_MIN, 127, -1}));
  for (Item* i : {&a, &b, &c}) EXPECT_EQ(map.find(i->id()), i);
  map.removeAll();
}

TEST(IgcHashT, RemoveAllLeavesNodesAliveAndUnhooked) {
  int deaths = 0;
  IgcIdMap map;
  auto items = makeItems(300, 0, 1, &deaths);
  insertAll(map, items);
  map.removeAll();
  EXPECT_EQ(deaths, 0);
  EXPECT_EQ(map.count(), 0);
  EXPECT_EQ(map.buckets(), nullptr);
  for (auto& i : items) {
    ASSERT_FALSE(i->isHashLinked());
    ASSERT_EQ(i->table(), nullptr);
  }
}

TEST(IgcHashT, DestructorUnhooksNodes) {
  Item a(1), b(2);
  {
    // The map dies before a and b, which must then hold no pointer to it.
    IgcIdMap map;
    map.insert(&a);
    map.insert(&b);
  }
  EXPECT_FALSE(a.isHashLinked());
  EXPECT_EQ(b.table(), nullptr);
}

TEST(IgcHashT, EvictAllTellsEachNode) {
  int deaths = 0, evictions = 0;
  IgcIdMap map;
  auto items = makeItems(250, 0, 3, &deaths, &evictions);
  insertAll(map, items);
  map.evictAll();
  EXPECT_EQ(evictions, 250);
  EXPECT_EQ(deaths, 0);
  EXPECT_EQ(map.count(), 0);
  EXPECT_EQ(map.growAbove(), 0);
  EXPECT_EQ(map.shrinkBelow(), 0);
  EXPECT_EQ(map.buckets(), nullptr);
  for (auto& i : items) ASSERT_EQ(i->table(), nullptr);
}

TEST(IgcHashT, RemoveAndDeleteAllDeletesEachNode) {
  int deaths = 0;
  IgcIdMap map;
  for (int i = 0; i < 400; ++i) map.insert(new Item(i * 7, &deaths));
  map.removeAndDeleteAll();
  EXPECT_EQ(deaths, 400);
  EXPECT_EQ(map.count(), 0);
  EXPECT_EQ(map.growAbove(), 0);
  EXPECT_EQ(map.buckets(), nullptr);
}

TEST(IgcHashT, SingleEvictAndRemoveAndDelete) {
  int deaths = 0, evictions = 0;
  IgcIdMap map;
  // kept lives on the stack, so it may only be evicted, while node 2 comes from new and may be
  // deleted through the table.
  Item kept(1, &deaths, &evictions);
  map.insert(&kept);
  map.insert(new Item(2, &deaths));
  map.evict(&kept);
  EXPECT_EQ(evictions, 1);
  EXPECT_EQ(kept.table(), nullptr);
  map.removeAndDelete(map.find(2));
  EXPECT_EQ(deaths, 1);
  EXPECT_EQ(map.count(), 0);
}

// Each clear-out of a 128-bucket table: the next insertion builds 256 buckets.
TEST(IgcHashT, NextArrayAfterEachClearOutHas256Buckets) {
  enum Clear { kRemoveAll, kEvictAll, kRemoveAndDeleteAll };
  for (Clear how : {kRemoveAll, kEvictAll, kRemoveAndDeleteAll}) {
    SCOPED_TRACE(how);
    int deaths = 0, evictions = 0;
    IgcIdMap map;
    std::vector<Item*> owned;
    for (int i = 0; i < 100; ++i) {
      owned.push_back(new Item(i, &deaths, &evictions));
      map.insert(owned.back());
    }
    ASSERT_EQ(map.bucketCount(), 128);
    if (how == kRemoveAll) map.removeAll();
    if (how == kEvictAll) map.evictAll();
    if (how == kRemoveAndDeleteAll) map.removeAndDeleteAll();
    EXPECT_EQ(map.buckets(), nullptr);
    Item probe(5);
    map.insert(&probe);
    EXPECT_EQ(map.bucketCount(), 256);
    EXPECT_EQ(map.find(5), &probe);
    map.remove(&probe);
    // After removeAndDeleteAll() the pointers in owned dangle and must not be deleted again.
    if (how != kRemoveAndDeleteAll)
      for (Item* i : owned) delete i;
  }
}

// Emptying and refilling a table again and again keeps its array bounded
// (it used to double on every cycle until the mask overflowed).
TEST(IgcHashT, ClearAndRefillCyclesKeepTheArrayBounded) {
  // 100 links fit 128 buckets at first, but a later array starts with 256. 1000 links lie between
  // 766 and 1534, which means 1024 buckets in every cycle.
  struct Case {
    int fill;
    int firstBuckets;  // after the first fill
    int laterBuckets;  // after every later fill
  } cases[] = {{100, 128, 256}, {200, 256, 256}, {1000, 1024, 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fill);
    int evictions = 0;
    IgcIdMap map;
    auto items = makeItems(c.fill, 0, 1, nullptr, &evictions);
    for (int cycle = 0; cycle < 1000; ++cycle) {
      insertAll(map, items);
      ASSERT_EQ(map.bucketCount(), cycle == 0 ? c.firstBuckets : c.laterBuckets) << "cycle " << cycle;
      ASSERT_EQ(map.find(c.fill - 1), items.back().get());
      if (cycle % 2)
        map.removeAll();
      else
        map.evictAll();
      // However large the array was, 1023 being its mask for 1000 links, the mask must be back at
      // 127 or less once the table is cleared.
      ASSERT_LE(map.mask(), 127);
    }
  }
}

TEST(IgcHashT, UnlinkTakesTheNodeOutOfItsTable) {
  IgcIdMap first, second;
  Item a(4), b(4 + 128);
  first.insert(&a);
  first.insert(&b);
  a.unlink();
  EXPECT_EQ(a.table(), nullptr);
  EXPECT_FALSE(a.isHashLinked());
  EXPECT_EQ(first.count(), 1);
  EXPECT_EQ(first.find(132), &b);
  a.unlink();  // in no table: nothing
  second.insert(&a);
  EXPECT_EQ(second.find(4), &a);
  EXPECT_EQ(first.find(4), nullptr);
  first.removeAll();
  second.removeAll();
}

TEST(IgcHashT, TypedKeyUsesItsEquality) {
  IgcHashT<PairNode, PairKey> table;
  // 135 & 127 = 7, so all three nodes share bucket 7, and x and y even have the same hash.
  // findIf() tests its condition along that chain: z matches a search for 7 although its own hash
  // is 135.
  PairNode x(7, 1), y(7, 2), z(135, 1);
  for (PairNode* n : {&x, &y, &z}) table.insert(n);
  EXPECT_EQ(table.find(PairKey(7, 1)), &x);
  EXPECT_EQ(table.find(PairKey(7, 2)), &y);
  EXPECT_EQ(table.find(PairKey(135, 1)), &z);
  EXPECT_EQ(table.find(PairKey(7, 3)), nullptr);
  // The first match of the chain wins: the newest link first.
  EXPECT_EQ(table.findIf(7, [](const PairNode* n) { return n->b_ == 1; }), &z);
}

TEST(IgcHashT, MallocArrayWorksTheSame) {
  IgcHashT<PairNode, PairKey> table(true);
  EXPECT_TRUE(table.useMalloc());
  std::vector<std::unique_ptr<PairNode>> nodes;
  for (int i = 0; i < 500; ++i) {
    nodes.push_back(std::make_unique<PairNode>(i, -i));
    table.insert(nodes.back().get());
  }
  EXPECT_EQ(table.bucketCount(), 512);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(table.find(PairKey(i, -i)), nodes[i].get());
  for (int i = 0; i < 500; ++i) table.remove(nodes[i].get());
  EXPECT_EQ(table.buckets(), nullptr);
}

// Random insert, find and erase against std::unordered_map, through growth to
// thousands of links and back down to none.
TEST(IgcHashT, RandomOperationsAgreeWithUnorderedMap) {
  constexpr int kIds = 10000;  // ids -5000..4999
  for (unsigned seed : {1u, 7u, 2024u, 99991u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    // An id maps to pool index id + 5000. The pool is declared before map and so outlives it.
    std::vector<std::unique_ptr<Item>> pool = makeItems(kIds, -kIds / 2);
    IgcIdMap map;
    std::unordered_map<int, Item*> model;
    int maxBuckets = 0;
    bool sawShrink = false;

    // An ASSERT inside a lambda leaves only the lambda, so the loop below asks HasFatalFailure()
    // after calling it.
    auto check = [&]() {
      ASSERT_EQ(map.count(), static_cast<int>(model.size()));
      if (map.buckets()) {
        int b = map.bucketCount();
        ASSERT_GE(b, 128);
        ASSERT_EQ(b & (b - 1), 0);
        ASSERT_LE(map.count(), map.growAbove());
        ASSERT_GE(map.count(), map.shrinkBelow());
      } else {
        ASSERT_EQ(map.count(), 0);
      }
    };
    auto fullCompare = [&]() {
      std::vector<int> ids = iterate(map);
      std::multiset<int> seen(ids.begin(), ids.end());
      ASSERT_EQ(seen.size(), model.size());
      for (auto& [id, item] : model) ASSERT_EQ(seen.count(id), 1u) << id;
    };

    // Phases: grow (inserts dominate), shrink, grow again, then shrink.
    const int insertPercent[] = {70, 12, 70, 10};
    for (int phase = 0; phase < 4; ++phase) {
      for (int op = 0; op < 30000; ++op) {
        // The remainder is unsigned; it is converted before the subtraction, which would otherwise
        // wrap for ids below 0.
        int id = static_cast<int>(rng() % kIds) - kIds / 2;
        Item* item = pool[id + kIds / 2].get();
        unsigned r = rng() % 100;
        auto m = model.find(id);
        // Out of 100 draws the first phase inserts on about 70, searches on 15 and erases on 15;
        // the second has 12, 15 and 73. Inserting an id that is present or erasing one that is
        // absent does nothing.
        if (r < static_cast<unsigned>(insertPercent[phase])) {
          if (m == model.end()) {
            int n = map.insert(item);
            model[id] = item;
            ASSERT_EQ(n, static_cast<int>(model.size()));
          }
        } else if (r < static_cast<unsigned>(insertPercent[phase]) + 15) {
          ASSERT_EQ(map.find(id), m == model.end() ? nullptr : m->second) << id;
        } else if (m != model.end()) {
          int before = map.bucketCount();
          map.remove(item);
          model.erase(m);
          if (map.bucketCount() < before) sawShrink = true;
        }
        check();
        if (::testing::Test::HasFatalFailure()) return;
        maxBuckets = std::max(maxBuckets, map.bucketCount());
        if (op % 5000 == 0) fullCompare();
      }
      fullCompare();
      for (int id = -kIds / 2; id < kIds / 2; ++id) {
        auto m = model.find(id);
        ASSERT_EQ(map.find(id), m == model.end() ? nullptr : m->second);
      }
    }
    // Drain the rest in random order.
    std::vector<int> rest;
    for (auto& [id, item] : model) rest.push_back(id);
    std::shuffle(rest.begin(), rest.end(), rng);
    for (int id : rest) {
      map.remove(model[id]);
      model.erase(id);
      check();
      ASSERT_EQ(map.find(id), nullptr);
    }
    EXPECT_EQ(map.buckets(), nullptr);
    // 4096 buckets hold up to 4095 * 1.5 = 6142 links, cut to a whole number, so 8192 shows that
    // the count went beyond that.
    EXPECT_GE(maxBuckets, 8192);
    EXPECT_TRUE(sawShrink);
  }
}

// EXPECT_DEATH matches only standard error, while the message goes to standard output, so the
// child redirects output to error with dup2. The flushes come first: text still buffered from
// earlier would otherwise land in front of the message and break the match at ^. A plain IgcIdNode
// does not override evicted(), so evicting it ends the process.
TEST_F(IgcHashTDeathTest, EvictingAnIdNodeIsFatal) {
  EXPECT_DEATH(
      {
        std::cout.flush();
        std::fflush(stdout);
        dup2(STDERR_FILENO, STDOUT_FILENO);
        IgcIdMap map;
        IgcIdNode node(1);
        map.insert(&node);
        map.evict(&node);
      },
      "^Unrecoverable condition at IgcHashT \\([0-9]+\\)\n");
}
