/*
 * Tests the IgcListT list template by filling lists, changing them and comparing a vector copy of
 * the contents, made by values(), with the expected order. The list is a ring closed by a root
 * node: in an empty list both begin() and the root's next() lead back to the root. Where a second
 * template argument is given, it supplies the comparison that sort() orders by.
 */
#include "Igc/IgcListT.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

template <class L>
auto values(const L& list) {
  std::vector<std::decay_t<decltype(*list.begin())>> v;
  for (const auto& x : list) v.push_back(x);
  return v;
}

// A value that remembers where it came from, to see what the sort does with equal values.
struct Tagged {
  int key;
  char tag;
};
struct TaggedCmp {
  // Looks at key only, so values with the same key are equal to the sort and tag shows where each
  // one went.
  bool operator()(const Tagged& a, const Tagged& b) const { return a.key < b.key; }
};

}  // namespace

TEST(IgcListT, NewListIsEmpty) {
  IgcListT<int, IgcList_int__cmp> list;
  EXPECT_TRUE(list.isEmpty());
  EXPECT_EQ(list.count(), 0);
  EXPECT_TRUE(list.begin() == list.end());
  EXPECT_TRUE(list.root().begin().node() == &list.root());
}

TEST(IgcListT, AppendKeepsOrderPrependReverses) {
  IgcListT<unsigned long> list;
  for (unsigned long v : {1ul, 2ul, 3ul}) list.append(v);
  EXPECT_EQ(values(list), (std::vector<unsigned long>{1, 2, 3}));
  for (unsigned long v : {7ul, 8ul}) list.prepend(v);
  EXPECT_EQ(values(list), (std::vector<unsigned long>{8, 7, 1, 2, 3}));
  EXPECT_EQ(list.count(), 5);
  EXPECT_EQ(list.front(), 8ul);
  EXPECT_EQ(list.back(), 3ul);
}

TEST(IgcListT, SortCases) {
  struct Case {
    std::vector<int> in;
    std::vector<int> out;
  };
  const Case cases[] = {
      {{}, {}},         {{4}, {4}},       {{5, 3, 9, 1, 3}, {1, 3, 3, 5, 9}},
      {{2, 1}, {1, 2}}, {{1, 2}, {1, 2}}, {{-1, 7, -1, 0, 7, 7, -9}, {-9, -1, -1, 0, 7, 7, 7}},
  };
  for (const Case& c : cases) {
    IgcKeyList list;
    for (int v : c.in) list.append(v);
    list.sort(static_cast<int>(c.in.size()));
    EXPECT_EQ(values(list), c.out) << ::testing::PrintToString(c.in);
  }
}

// Fixes the exact order in which equal values come out, which is neither kept nor simply reversed:
// two give ba, three acb, four badc, and in the five-value row b still precedes e. A stable sort
// would fail here.
TEST(IgcListT, SortSwapsEqualValues) {
  struct Case {
    std::vector<Tagged> in;
    const char* tags;
  };
  const Case cases[] = {
      {{{1, 'a'}, {1, 'b'}}, "ba"},  // two equal values change places
      {{{2, 'a'}, {1, 'b'}}, "ba"},  // smaller first
      {{{5, 'a'}, {3, 'b'}, {9, 'c'}, {1, 'd'}, {3, 'e'}}, "dbeac"},
      {{{0, 'a'}, {0, 'b'}, {0, 'c'}}, "acb"},
      {{{0, 'a'}, {0, 'b'}, {0, 'c'}, {0, 'd'}}, "badc"},
  };
  for (const Case& c : cases) {
    IgcListT<Tagged, TaggedCmp> list;
    for (const Tagged& t : c.in) list.append(t);
    list.sort();
    std::string tags;
    for (const Tagged& t : list) tags += t.tag;
    EXPECT_EQ(tags, c.tags);
  }
}

TEST(IgcListT, SortOfDoublesMatchesStdSort) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> d(-100.0, 100.0);
  for (int round = 0; round < 50; ++round) {
    int n = static_cast<int>(rng() % 500);
    IgcListT<double> list;
    std::vector<double> ref;
    for (int i = 0; i < n; ++i) {
      // Odd rounds draw from the whole range; even rounds use whole numbers from 0 to 9, so longer
      // lists hold many duplicates.
      double x = round % 2 ? d(rng) : static_cast<double>(static_cast<int>(rng() % 10));
      list.append(x);
      ref.push_back(x);
    }
    list.sort(n);
    std::sort(ref.begin(), ref.end());
    ASSERT_EQ(values(list), ref);
  }
}

TEST(IgcListT, UniqueAfterSortKeepsOneOfEach) {
  struct Case {
    std::vector<int> in;
    std::vector<int> out;
  };
  const Case cases[] = {
      {{}, {}}, {{3}, {3}}, {{3, 3, 3}, {3}}, {{9, 1, 9, 4, 1, 1, 4}, {1, 4, 9}}, {{1, 2, 3}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    IgcKeyList keys;
    for (int v : c.in) keys.append(v);
    // Sorting brings equal values together: 9 1 9 4 1 1 4 becomes 1 1 1 4 4 9 9, and unique() then
    // leaves 1 4 9, so count() drops from 7 to 3.
    keys.sort(keys.count());
    keys.unique();
    EXPECT_EQ(values(keys), c.out) << ::testing::PrintToString(c.in);
    EXPECT_EQ(keys.count(), static_cast<int>(c.out.size()));
  }
}

TEST(IgcListT, EraseReturnsTheValueAndMovesOn) {
  IgcKeyList list;
  for (int v : {10, 20, 30}) list.append(v);
  auto pos = list.begin();
  ++pos;
  // erase itself moves pos to the next value, so a ++ after it would skip 30; erasing the last
  // value leaves pos at end().
  EXPECT_EQ(list.erase(pos), 20);
  EXPECT_EQ(*pos, 30);
  EXPECT_EQ(list.erase(pos), 30);
  EXPECT_TRUE(pos == list.end());
  EXPECT_EQ(values(list), std::vector<int>{10});
}

TEST(IgcListT, CopyIsDeepAndDeleteAllEmpties) {
  IgcKeyList a;
  for (int v : {3, 1, 2}) a.append(v);
  IgcKeyList b(a);
  b.sort();
  EXPECT_EQ(values(a), (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(values(b), (std::vector<int>{1, 2, 3}));
  // Assignment replaces the three values a had and shares nothing with b: emptying b next leaves a
  // at 1, 2, 3.
  a = b;
  b.deleteAll();
  EXPECT_TRUE(b.isEmpty());
  EXPECT_TRUE(b.root().next() == &b.root());
  EXPECT_EQ(values(a), (std::vector<int>{1, 2, 3}));
  b.deleteAll();  // empty: nothing
  EXPECT_EQ(b.count(), 0);
}
