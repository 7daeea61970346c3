/*
 * Exercises an intrusive doubly linked list whose root is itself a node and closes the ring. Items
 * carry their own links, one set for each tagged base, so an object can be in two lists without
 * extra allocation. A plain root only links items that something else owns, while IgcDq deletes
 * its nodes. The tests read the order as a string of item names or a list of values, and some also
 * walk the ring backward, since a wrong prev link would not show in a forward walk.
 */
#include "Igc/IgcDq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Declared early because the bases of Item name it, while its body needs the complete Item.
struct ItemCmp;
// The tags are empty; they only make the two node bases of Item different types.
struct RunTag {};
struct OtherTag {};

// An object that can sit in two lists at once.
struct Item : IgcDqNode<Item, ItemCmp, RunTag>, IgcDqNode<Item, ItemCmp, OtherTag> {
  explicit Item(int v, char n = '?', int* deaths = nullptr) : value(v), name(n), deaths_(deaths) {}
  ~Item() override {
    // Counts destructions only for items that were given a counter.
    if (deaths_) ++*deaths_;
  }
  int value;
  char name;
  int* deaths_;
};

// Shared by every ItemCmp call, so a test that counts comparisons resets it just before sorting.
int gCompares = 0;
struct ItemCmp {
  bool operator()(const Item& a, const Item& b) const {
    ++gCompares;
    return a.value < b.value;
  }
};

using RunNode = IgcDqNode<Item, ItemCmp, RunTag>;
using RunRoot = IgcDqNodeRoot__<Item, ItemCmp, RunTag>;
using OtherRoot = IgcDqNodeRoot__<Item, ItemCmp, OtherTag>;

// Item inherits the node members twice, so a direct call such as unlink would be ambiguous. The
// conversion to RunNode picks one set of links.
RunNode* run(Item& i) { return &i; }

std::string names(const RunRoot& root) {
  std::string s;
  for (const Item& i : root) s += i.name;
  return s;
}
std::vector<int> values(RunRoot& root) {
  std::vector<int> v;
  for (Item& i : root) v.push_back(i.value);
  return v;
}

// Builds items from a value list; names them a, b, c, ... in order.
struct Fixture {
  std::vector<std::unique_ptr<Item>> items;
  RunRoot root;
  explicit Fixture(const std::vector<int>& vs) {
    for (int v : vs) {
      // The name comes from the size before the insertion, so the first item is a. Beyond 26 items
      // the names leave the alphabet, and the large lists are compared by value instead.
      items.push_back(std::make_unique<Item>(v, static_cast<char>('a' + items.size())));
      root.append(items.back().get());
    }
  }
  // The vector owns the items, so the root must let go of them without deleting them.
  ~Fixture() { root.detachAll(); }
};

}  // namespace

TEST(IgcDq, NewRootIsEmpty) {
  RunRoot root;
  EXPECT_TRUE(root.isEmpty());
  EXPECT_TRUE(root.isRoot());
  // With no items the ring holds just the root, which is therefore both begin and end.
  EXPECT_EQ(root.begin().node(), static_cast<RunNode*>(&root));
  EXPECT_TRUE(root.begin() == root.end());
  EXPECT_EQ(root.count(), 0);
  EXPECT_EQ(root.first(), nullptr);
  EXPECT_EQ(root.popBack(), nullptr);
  EXPECT_EQ(root.popFront(), nullptr);
}

TEST(IgcDq, LinkBeforeRootKeepsOrderLinkAfterReverses) {
  Item a(1, 'a'), b(2, 'b'), c(3, 'c');
  RunRoot root;
  // In a ring, the place before the root is the tail and the place after it is the head, hence abc
  // here and cba below.
  for (Item* i : {&a, &b, &c}) root.linkBefore(i);
  EXPECT_EQ(names(root), "abc");
  EXPECT_EQ(root.count(), 3);
  EXPECT_FALSE(run(a)->isRoot());
  root.detachAll();
  for (Item* i : {&a, &b, &c}) root.linkAfter(i);
  EXPECT_EQ(names(root), "cba");
  EXPECT_EQ(root.first(), &c);
  EXPECT_EQ(root.last(), &a);
  // Linking relative to a node.
  Item d(4, 'd');
  run(b)->linkBefore(&d);
  EXPECT_EQ(names(root), "cdba");
  // d is declared after root and so is destroyed before it; detaching first takes it out of the
  // ring.
  root.detachAll();
}

TEST(IgcDq, UnlinkOfUnlistedNodeChangesNothing) {
  Item a(1, 'a'), b(2, 'b');
  RunRoot root;
  root.append(&a);
  run(b)->unlink();
  EXPECT_FALSE(run(b)->isLinked());
  EXPECT_EQ(names(root), "a");
  run(a)->unlink();
  EXPECT_EQ(run(a)->next(), nullptr);
  EXPECT_EQ(run(a)->prev(), nullptr);
  run(a)->unlink();  // twice is harmless
  EXPECT_TRUE(root.isEmpty());
  EXPECT_EQ(root.next(), static_cast<RunNode*>(&root));
  EXPECT_EQ(root.prev(), static_cast<RunNode*>(&root));
}

TEST(IgcDq, PopTakesFrontAndBack) {
  Fixture f({1, 2, 3});
  EXPECT_EQ(f.root.popBack(), f.items[2].get());
  EXPECT_FALSE(run(*f.items[2])->isLinked());
  EXPECT_EQ(f.root.popFront(), f.items[0].get());
  EXPECT_EQ(names(f.root), "b");
}

TEST(IgcDq, OneObjectInTwoLists) {
  Item a(1, 'a'), b(2, 'b');
  RunRoot runs;
  OtherRoot others;
  runs.append(&a);
  runs.append(&b);
  // The cast selects the second set of links in b; the set used by runs stays as it is.
  others.append(static_cast<IgcDqNode<Item, ItemCmp, OtherTag>*>(&b));
  others.append(static_cast<IgcDqNode<Item, ItemCmp, OtherTag>*>(&a));
  EXPECT_EQ(names(runs), "ab");
  std::string s;
  for (Item& i : others) s += i.name;
  EXPECT_EQ(s, "ba");
  // Takes a out of runs only, so others still counts two.
  run(a)->unlink();
  EXPECT_EQ(others.count(), 2);
  runs.detachAll();
  others.detachAll();
}

TEST(IgcDq, SpliceMovesRuns) {
  struct Case {
    const char* what;
    int from, to;  // run [from, to) of list "abcde" (to == 5: the root)
    bool after;    // splice after / before the target
    int target;    // node of list "xyz", or -1 for its root
    const char* source;
    const char* dest;
  };
  const Case cases[] = {
      {"run before node", 1, 3, false, 1, "ade", "xbcyz"},
      {"run after node", 1, 3, true, 1, "ade", "xybcz"},
      {"tail before root appends", 3, 5, false, -1, "abc", "xyzde"},
      {"whole list after root goes to the front", 0, 5, true, -1, "", "abcdexyz"},
      {"empty run does nothing", 2, 2, true, 0, "abcde", "xyz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture src({1, 2, 3, 4, 5});
    Fixture dst({7, 8, 9});
    // Shifts a, b, c to x, y, z, so that moved nodes can be told from those already there.
    for (auto& i : dst.items) i->name = static_cast<char>(i->name - 'a' + 'x');
    RunNode* first = c.from < 5 ? run(*src.items[c.from]) : &src.root;
    // The end is exclusive. Index 5 lies past the last item, so the root stands for it: the run
    // [3, 5) is d and e.
    RunNode* end = c.to < 5 ? run(*src.items[c.to]) : &src.root;
    RunNode* target = c.target < 0 ? &dst.root : run(*dst.items[c.target]);
    if (c.after)
      target->spliceAfter(first, end);
    else
      target->spliceBefore(first, end);
    EXPECT_EQ(names(src.root), c.source);
    EXPECT_EQ(names(dst.root), c.dest);
    // Links stay consistent in both directions.
    std::string back;
    for (RunNode* n = dst.root.prev(); n != &dst.root; n = n->prev()) back.insert(back.begin(), n->object()->name);
    EXPECT_EQ(back, c.dest);
  }
}

TEST(IgcDq, SortOrdersAscendingAndIsNotStable) {
  struct Case {
    std::vector<int> values;
    const char* order;  // expected order of the items by name
  };
  // These strings pin the exact order of equal items. In {5, 3, 9, 1, 3} the two 3s, b and e, keep
  // their order, while the pair {4, 4} is swapped, so callers cannot rely on either.
  const Case cases[] = {
      {{}, ""},
      {{7}, "a"},
      {{5, 3, 9, 1, 3}, "dbeac"},
      {{1, 2}, "ab"},
      {{2, 1}, "ba"},
      {{4, 4}, "ba"},          // two equal values change places
      {{0, 0, 0}, "acb"},      // equal works A,B,C give A,C,B
      {{0, 0, 0, 0}, "badc"},  // A,B,C,D give B,A,D,C
      {{3, 1, 2, 1, 3, 0}, "fbdcae"},
  };
  for (const Case& c : cases) {
    Fixture f(c.values);
    // Here sort is told the number of items; elsewhere it is called without one.
    f.root.sort(static_cast<int>(c.values.size()));
    EXPECT_EQ(names(f.root), c.order) << ::testing::PrintToString(c.values);
    std::vector<int> sorted = c.values;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(values(f.root), sorted);
  }
}

TEST(IgcDq, SortOfSortedListMergesEachPairInOneStep) {
  for (int n : {3, 8, 1000, 1023}) {
    std::vector<int> v(n);
    for (int i = 0; i < n; ++i) v[i] = i / 3;  // ascending, with equal runs
    Fixture f(v);
    gCompares = 0;
    f.root.sort();
    // One comparison per two-node leaf and one per merge: n - 1 in all.
    EXPECT_EQ(gCompares, n - 1) << n;
    EXPECT_EQ(values(f.root), v);
  }
}

TEST(IgcDq, SortMatchesStdSortOnRandomLists) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 rng(12345);
  for (int round = 0; round < 200; ++round) {
    int n = static_cast<int>(rng() % 300);
    std::vector<int> v(n);
    // Only 20 different values, -10 to 9, so longer lists hold many duplicates. The cast comes
    // before the subtraction, which would otherwise wrap around in unsigned arithmetic.
    for (int& x : v) x = static_cast<int>(rng() % 20) - 10;
    Fixture f(v);
    f.root.sort(n);
    std::vector<int> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(values(f.root), sorted);
    ASSERT_EQ(f.root.count(), n);
    // Backward links agree with the forward order.
    std::vector<int> back;
    for (RunNode* p = f.root.prev(); p != &f.root; p = p->prev()) back.insert(back.begin(), p->object()->value);
    ASSERT_EQ(back, sorted);
  }
}

TEST(IgcDq, DeleteAllDeletesEveryNodeAndLeavesRootEmpty) {
  int deaths = 0;
  RunRoot root;
  root.deleteAll();  // empty: nothing happens
  EXPECT_TRUE(root.isEmpty());
  // Nothing else owns these items, so deleteAll must free them.
  for (int i = 0; i < 4; ++i) root.append(new Item(i, 'a', &deaths));
  root.deleteAll();
  EXPECT_EQ(deaths, 4);
  EXPECT_EQ(root.next(), static_cast<RunNode*>(&root));
  EXPECT_EQ(root.prev(), static_cast<RunNode*>(&root));
}

TEST(IgcDq, OwningListDeletesItsNodes) {
  int deaths = 0;
  {
    // Leaving the scope deletes the items, where a plain RunRoot would only detach them.
    IgcDq<Item, ItemCmp, RunTag> owned;
    for (int i = 0; i < 3; ++i) owned.append(new Item(i, 'a', &deaths));
    EXPECT_EQ(owned.count(), 3);
  }
  EXPECT_EQ(deaths, 3);
}

TEST(IgcDq, DestroyedRootDetachesItsNodes) {
  Item a(1), b(2);
  {
    RunRoot root;
    root.append(&a);
    root.append(&b);
  }
  EXPECT_FALSE(run(a)->isLinked());
  EXPECT_FALSE(run(b)->isLinked());
  run(a)->unlink();  // no write into the dead root
}

TEST(IgcDq, CopiedNodeIsInNoList) {
  RunRoot root;
  Item a(1, 'a');
  root.append(&a);
  // The copy takes the value and name but not the links, since a's neighbours still point to a.
  Item copy(a);
  EXPECT_FALSE(run(copy)->isLinked());
  Item other(2, 'b');
  root.append(&other);
  other = a;  // assignment keeps other's own links
  EXPECT_EQ(root.count(), 2);
  EXPECT_EQ(names(root), "aa");
  root.detachAll();
}
