/*
 * Exercises a hash table whose entries carry their own chain links, so inserting stores the
 * caller's object itself. The table reports each change through tableChanged(), and the entry
 * answers with owningTable() and hashValue(), which removal and moves depend on. The tests pin
 * down the growing and shrinking limits, the chain layout and who deletes entries, then compare
 * long random runs with std::unordered_map. Declaration order matters in them, because an entry
 * leaves its table when destroyed.
 */
#include "Igc/IgcSmallHashTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

// An entry that records its table and leaves it when destroyed.
struct Entry : IgcSmallHashable {
  explicit Entry(int key, int* deaths = nullptr) : key_(key), deaths_(deaths) {}
  ~Entry() override {
    // Has to happen in this destructor: once the base destructor runs, the virtual calls no longer
    // reach Entry's hashValue() and owningTable().
    removeFromTable();
    if (deaths_) ++*deaths_;
  }
  // The key is its own hash, so a test can choose the bucket: with mask 127, keys 3 and 131 both
  // land in bucket 3.
  int hashValue() const override { return key_; }
  IgcSmallHashTable* owningTable() const override { return table_; }
  void tableChanged(IgcSmallHashTable* t) override {
    table_ = t;
    told_.push_back(t);
  }

  int key_;
  int* deaths_;
  IgcSmallHashTable* table_ = nullptr;
  std::vector<IgcSmallHashTable*> told_;
};

struct KeyFinder : IgcSmallHashableFinder {
  explicit KeyFinder(int key) : key_(key) {}
  // The cast holds because these tests put nothing but Entry objects in their tables. The key
  // comparison tells apart entries that share a chain.
  bool matches(const IgcSmallHashable* e) const override { return static_cast<const Entry*>(e)->key_ == key_; }
  int key_;
};

Entry* findKey(const IgcSmallHashTable& t, int key) { return static_cast<Entry*>(t.find(key, KeyFinder(key))); }

std::vector<std::unique_ptr<Entry>> makeEntries(int n) {
  std::vector<std::unique_ptr<Entry>> v;
  for (int i = 0; i < n; ++i) v.push_back(std::make_unique<Entry>(i));
  return v;
}

std::vector<int> iterate(const IgcSmallHashTable& t) {
  std::vector<int> keys;
  int index;
  // Goes bucket by bucket, with index carrying the position from first() to next(), so keys come
  // out in bucket order and not sorted.
  for (IgcSmallHashable* e = t.first(&index); e; e = t.next(e, &index)) keys.push_back(static_cast<Entry*>(e)->key_);
  return keys;
}

}  // namespace

TEST(IgcSmallHashTable, GrowsByThresholdTable) {
  struct Step {
    int count;
    int mask;
    int growThreshold;
    int shrinkThreshold;
  } steps[] = {
      {1, 127, 190, 1}, {190, 127, 190, 1}, {191, 255, 382, 65}, {382, 255, 382, 65}, {383, 511, 766, 193},
  };
  // Declared before the entries, so if an assert leaves the test early they are destroyed first
  // and still find a live table to leave.
  IgcSmallHashTable table;
  EXPECT_EQ(table.buckets(), nullptr);
  EXPECT_EQ(findKey(table, 1), nullptr);
  auto entries = makeEntries(383);
  int done = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.count);
    // The counts sit on both sides of each limit: 190 entries still fit 128 buckets and the 191st
    // doubles them; 382 fit 256 and the 383rd doubles again.
    for (; done < s.count; ++done) table.insert(entries[done].get());
    EXPECT_EQ(table.count(), s.count);
    EXPECT_EQ(table.mask(), s.mask);
    EXPECT_EQ(table.bucketCount(), s.mask + 1);
    EXPECT_EQ(table.growThreshold(), s.growThreshold);
    EXPECT_EQ(table.shrinkThreshold(), s.shrinkThreshold);
    for (int i = 0; i < done; ++i) ASSERT_EQ(findKey(table, i), entries[i].get()) << i;
  }
  table.clear();  // entries leave first: their own destructors find nothing to do
  // clear() has already deleted the entries, so the unique_ptrs must give up their pointers or
  // each would be deleted twice.
  for (auto& e : entries) e.release();
}

TEST(IgcSmallHashTable, ShrinksAt64AndFreesTheArrayWhenEmpty) {
  IgcSmallHashTable table;
  auto entries = makeEntries(191);
  for (auto& e : entries) table.insert(e.get());
  ASSERT_EQ(table.mask(), 255);
  // Removes 126 of 191 and leaves 65, exactly the shrink threshold for 256 buckets, so the array
  // must keep its size. The next removal drops below it.
  for (int i = 190; i >= 65; --i) table.remove(entries[i].get());
  EXPECT_EQ(table.mask(), 255);
  table.remove(entries[64].get());
  EXPECT_EQ(table.count(), 64);
  EXPECT_EQ(table.mask(), 127);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(findKey(table, i), entries[i].get());
  for (int i = 63; i >= 0; --i) table.remove(entries[i].get());
  EXPECT_EQ(table.buckets(), nullptr);
  EXPECT_EQ(table.mask(), 0);
  EXPECT_EQ(table.count(), 0);
  EXPECT_EQ(table.growThreshold(), 0);
  EXPECT_EQ(table.shrinkThreshold(), 0);
  // An emptied table starts again at 128 buckets.
  table.insert(entries[0].get());
  EXPECT_EQ(table.bucketCount(), 128);
}

TEST(IgcSmallHashTable, RemovingAnotherTablesEntryChangesNothing) {
  IgcSmallHashTable a, b;
  // All three hash to bucket 3, and inB even has the same key as inA, so table a can't tell them
  // apart by bucket or key, only by owner or identity.
  Entry inA(3), inB(3), alsoInB(131);
  a.insert(&inA);
  b.insert(&inB);
  b.insert(&alsoInB);
  a.remove(&inB);
  a.remove(&alsoInB);
  EXPECT_EQ(a.count(), 1);
  EXPECT_EQ(b.count(), 2);
  EXPECT_EQ(findKey(a, 3), &inA);
  EXPECT_EQ(findKey(b, 3), &inB);
  EXPECT_EQ(findKey(b, 131), &alsoInB);
  EXPECT_EQ(inB.owningTable(), &b);

  // An entry that names this table but is in no chain: nothing either.
  Entry stray(3);
  // Set by hand to claim membership in a table whose chains don't hold the entry.
  stray.table_ = &a;
  a.remove(&stray);
  EXPECT_EQ(a.count(), 1);
  EXPECT_TRUE(stray.told_.empty());
  // Put back so that the destructor doesn't try to leave a table the entry was never in.
  stray.table_ = nullptr;
}

TEST(IgcSmallHashTable, TellsEntriesTheirTable) {
  IgcSmallHashTable t;
  Entry e(9);
  t.insert(&e);
  t.remove(&e);
  EXPECT_EQ(e.told_, (std::vector<IgcSmallHashTable*>{&t, nullptr}));
  EXPECT_FALSE(e.isHashLinked());
}

TEST(IgcSmallHashTable, MoveToAndRemoveFromTable) {
  IgcSmallHashTable a, b;
  Entry e(5), other(6);
  a.insert(&other);
  e.moveTo(&a);  // not linked: just inserted
  EXPECT_EQ(findKey(a, 5), &e);
  e.moveTo(&b);
  EXPECT_EQ(findKey(a, 5), nullptr);
  EXPECT_EQ(findKey(b, 5), &e);
  EXPECT_EQ(e.owningTable(), &b);
  e.removeFromTable();
  // e was the only entry in b, so leaving it also frees the bucket array.
  EXPECT_EQ(b.buckets(), nullptr);
  EXPECT_EQ(e.owningTable(), nullptr);
  e.removeFromTable();  // not linked: nothing
  EXPECT_EQ(a.count(), 1);
}

TEST(IgcSmallHashTable, ChainsAreCircularAndEmptiedBucketsPointToThemselves) {
  IgcSmallHashTable t;
  // Keys 2, 130 and 258 share bucket 2 (258 & 127 is 2) while 7 sits alone. New entries go to the
  // front of a chain, hence the order 258, 130, 2.
  Entry a(2), b(130), c(258), d(7);
  for (Entry* e : {&a, &b, &c, &d}) t.insert(e);
  EXPECT_EQ(iterate(t), (std::vector<int>{258, 130, 2, 7}));
  // The oldest entry links back to the bucket head, so a chain walk ends at the head and not at
  // null.
  EXPECT_EQ(a.hashNext(), &t.buckets()[2]);
  t.remove(&b);  // middle
  EXPECT_EQ(findKey(t, 258), &c);
  EXPECT_EQ(findKey(t, 2), &a);
  t.remove(&a);
  t.remove(&c);
  // Two forms of an empty bucket: one that was used and emptied points to itself, one never used
  // still holds null. Code walking the buckets must accept both.
  EXPECT_EQ(t.buckets()[2].hashNext(), &t.buckets()[2]);
  EXPECT_EQ(t.buckets()[3].hashNext(), nullptr);
  EXPECT_EQ(findKey(t, 2), nullptr);
  EXPECT_EQ(iterate(t), std::vector<int>{7});
  t.remove(&d);
}

TEST(IgcSmallHashTable, ClearDeletesEveryEntryAndZeroesTheTable) {
  int deaths = 0;
  IgcSmallHashTable t;
  // Heap entries with no other owner, since clear() deletes them.
  for (int i = 0; i < 300; ++i) t.insert(new Entry(i * 5, &deaths));
  t.clear();
  EXPECT_EQ(deaths, 300);
  EXPECT_EQ(t.count(), 0);
  EXPECT_EQ(t.mask(), 0);
  EXPECT_EQ(t.growThreshold(), 0);
  EXPECT_EQ(t.shrinkThreshold(), 0);
  EXPECT_EQ(t.buckets(), nullptr);
}

TEST(IgcSmallHashTable, DestructorRemovesWithoutDeleting) {
  // Declared before the entries because their destructors still count into it when the test ends.
  int deaths = 0;
  auto entries = makeEntries(200);
  for (auto& e : entries) e->deaths_ = &deaths;
  {
    IgcSmallHashTable t;
    for (auto& e : entries) t.insert(e.get());
  }
  EXPECT_EQ(deaths, 0);
  for (auto& e : entries) {
    ASSERT_FALSE(e->isHashLinked());
    ASSERT_EQ(e->owningTable(), nullptr);
  }
}

TEST(IgcSmallHashTable, RandomOperationsAgreeWithUnorderedMap) {
  constexpr int kKeys = 4000;
  for (unsigned seed : {3u, 4242u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    // Outlives the table, which detaches whatever is still linked before the pool deletes it.
    auto pool = makeEntries(kKeys);
    IgcSmallHashTable t;
    std::unordered_map<int, Entry*> model;
    int maxMask = 0;
    // Fill, drain, fill again, to cross the limits in both directions. Another 15 percent of the
    // rolls are lookups and the rest removals: 15 percent while filling, 75 while draining.
    const int insertPercent[] = {70, 10, 70};
    for (int phase = 0; phase < 3; ++phase) {
      for (int op = 0; op < 20000; ++op) {
        int key = static_cast<int>(rng() % kKeys);
        Entry* e = pool[key].get();
        unsigned r = rng() % 100;
        auto m = model.find(key);
        if (r < static_cast<unsigned>(insertPercent[phase])) {
          // A key already present is left alone, so no entry is ever inserted twice.
          if (m == model.end()) {
            t.insert(e);
            model[key] = e;
          }
        } else if (r < static_cast<unsigned>(insertPercent[phase]) + 15) {
          ASSERT_EQ(findKey(t, key), m == model.end() ? nullptr : m->second);
        } else if (m != model.end()) {
          t.remove(e);
          model.erase(m);
        }
        ASSERT_EQ(t.count(), static_cast<int>(model.size()));
        // The limits bind only while there is an array; an empty table has none and reports both
        // as 0.
        if (t.buckets()) {
          ASSERT_LE(t.count(), t.growThreshold());
          ASSERT_GE(t.count(), t.shrinkThreshold());
        }
        maxMask = std::max(maxMask, t.mask());
      }
      std::vector<int> keys = iterate(t);
      ASSERT_EQ(keys.size(), model.size());
      for (int k : keys) ASSERT_EQ(model.count(k), 1u);
    }
    std::vector<int> rest;
    for (auto& [k, e] : model) rest.push_back(k);
    std::shuffle(rest.begin(), rest.end(), rng);
    for (int k : rest) t.remove(pool[k].get());
    EXPECT_EQ(t.buckets(), nullptr);
    // Checks the run itself: it must have reached at least 2048 buckets, four doublings from 128,
    // or it tested too little growth.
    EXPECT_GE(maxMask, 2047);
  }
}
