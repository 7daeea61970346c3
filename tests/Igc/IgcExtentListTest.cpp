/*
 * Tests lists of half-open integer runs, where [start, end) leaves the end out. A list carries a
 * mark that says whether its runs count as merged, meaning sorted, free of empty runs and with a
 * gap between neighbours. Some operations only clear the mark, and the next read merges the list,
 * even through a const reference, so the tests look at isMerged() before they read the runs.
 * Expected results come from tables of small cases or from a 256-pixel bit set that does the same
 * set operation bit by bit.
 */
#include "Igc/IgcExtentList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bitset>
#include <climits>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Runs = std::vector<std::pair<int, int>>;

// append() leaves the merged mark set whatever it is given, so l alone would be read back with its
// runs just as they came. Uniting it into m copies the runs and clears the mark, which makes the
// first reader sort and join them.
IgcExtentList make(const Runs& runs) {
  IgcExtentList l;
  for (auto [a, b] : runs) l.append(a, b);
  IgcExtentList m;
  m.unite(l);  // unmerged: readers merge it
  return m;
}

// Starting the iteration merges a list that is marked unmerged, so calling this also turns
// isMerged() true.
Runs runsOf(const IgcExtentList& l) {
  Runs out;
  for (const IgcExtent_node& n : l) out.emplace_back(n.extent.start, n.extent.end);
  return out;
}

// Canonical runs of a pixel set over [0, 256).
using Bits = std::bitset<256>;
// Collects the longest stretches of set bits: bits 0, 1, 2 and 5 give {0, 3} and {5, 6}.
// Neighbouring runs have an unset bit between them, which is the same form that a merged list must
// have.
Runs runsOf(const Bits& bits) {
  Runs out;
  for (int x = 0; x < 256;) {
    if (!bits[x]) {
      ++x;
      continue;
    }
    int s = x;
    while (x < 256 && bits[x]) ++x;
    out.emplace_back(s, x);
  }
  return out;
}

// Ends may come in either order and an empty run sets nothing. Every run must lie within [0, 256),
// because bitset::set throws for a position outside the set.
Bits bitsOf(const Runs& runs) {
  Bits b;
  for (auto [s, e] : runs)
    for (int x = std::min(s, e); x < std::max(s, e); ++x) b.set(x);
  return b;
}

Runs randomRuns(std::mt19937& rng, int n) {
  // The largest end is 240 + 12 = 252, which stays inside the 256 bits. Lengths start at 0 so that
  // empty runs can turn up as well.
  std::uniform_int_distribution<int> pos(0, 240), len(0, 12);
  Runs r;
  for (int i = 0; i < n; ++i) {
    int s = pos(rng);
    r.emplace_back(s, s + len(rng));
  }
  return r;
}

}  // namespace

TEST(IgcExtentList, MergeSortsJoinsTouchingRunsAndDropsEmptyOnes) {
  IgcExtentList l;
  // {0, 3} and {3, 4} touch and join to {0, 4}; {5, 9} and {8, 12} overlap and join to {5, 12};
  // {7, 7} vanishes. Pixel 4 belongs to no run, so the two results stay apart.
  for (auto [a, b] : Runs{{5, 9}, {0, 3}, {3, 4}, {7, 7}, {8, 12}}) l.append(a, b);
  IgcExtentList m;
  m.unite(l);
  EXPECT_FALSE(m.isMerged());
  EXPECT_EQ(runsOf(m), (Runs{{0, 4}, {5, 12}}));
  EXPECT_TRUE(m.isMerged());
  EXPECT_EQ(m.bounds(), IgcExtent(0, 12));

  IgcExtentList empties = make({{3, 3}, {7, 7}, {0, 0}});
  EXPECT_TRUE(empties.isEmpty());
  EXPECT_EQ(empties.bounds(), IgcExtent(0, 0));
  EXPECT_EQ(IgcExtentList().bounds(), IgcExtent(0, 0));
  EXPECT_TRUE(IgcExtentList().isMerged());
}

TEST(IgcExtentList, MergeMatchesTheUnionOfRandomRuns) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 300; ++trial) {
    const Runs r = randomRuns(rng, 1 + trial % 40);
    const IgcExtentList l = make(r);
    const Runs want = runsOf(bitsOf(r));
    EXPECT_EQ(runsOf(l), want);
    EXPECT_EQ(l.bounds(), want.empty() ? IgcExtent() : IgcExtent(want.front().first, want.back().second));
  }
}

TEST(IgcExtentList, ConstructionCopyAndAssignment) {
  IgcExtentList one(2, 9);
  EXPECT_TRUE(one.isMerged());
  EXPECT_EQ(runsOf(one), (Runs{{2, 9}}));
  EXPECT_EQ(one.bounds(), IgcExtent(2, 9));

  IgcExtentList src = make({{10, 20}, {0, 5}, {4, 8}});
  IgcExtentList copy(src);
  EXPECT_TRUE(src.isMerged());  // the source was merged first
  EXPECT_EQ(runsOf(copy), (Runs{{0, 8}, {10, 20}}));
  EXPECT_EQ(copy.bounds(), IgcExtent(0, 20));

  IgcExtentList target = make({{100, 200}});
  target = src;
  EXPECT_EQ(target, src);
  IgcExtentList& alias = target;
  target = alias;
  EXPECT_EQ(runsOf(target), (Runs{{0, 8}, {10, 20}}));
}

TEST(IgcExtentList, AppendAndInsertSortedLeaveTheMarkAlone) {
  IgcExtentList l;
  l.insertSorted(5, 6);
  l.insertSorted(1, 2);
  l.insertSorted(9, 3);  // stored ordered
  l.insertSorted(1, 1);
  l.append(20, 30);
  // The mark is still set although {3, 9} and {5, 6} overlap, so the reader gets the five runs
  // unjoined. Keeping the merged form is up to the caller of these two methods.
  EXPECT_TRUE(l.isMerged());
  EXPECT_EQ(runsOf(l), (Runs{{1, 1}, {1, 2}, {3, 9}, {5, 6}, {20, 30}}));
}

TEST(IgcExtentList, UniteAppendsAndMarksUnmerged) {
  IgcExtentList a = make({{0, 5}});
  IgcExtentList b = make({{5, 10}, {20, 25}});
  a.unite(b);
  EXPECT_FALSE(a.isMerged());
  EXPECT_EQ(runsOf(a), (Runs{{0, 10}, {20, 25}}));
  // Uniting a list with itself has to stop at the runs it had at the start and not walk on through
  // those it is adding.
  a.unite(a);
  EXPECT_EQ(runsOf(a), (Runs{{0, 10}, {20, 25}}));
}

TEST(IgcExtentList, IntersectAndSubtractCases) {
  // inter is what a and b share and diff is a without b. In the fourth row {0, 10} loses {0, 2},
  // {4, 6} and {9, 10} to the three runs of b, two of which reach past its ends, and {2, 4} and
  // {6, 9} remain.
  struct Case {
    Runs a, b, inter, diff;
  } cases[] = {
      {{{0, 5}}, {{5, 10}}, {}, {{0, 5}}},
      {{{0, 5}}, {{2, 3}}, {{2, 3}}, {{0, 2}, {3, 5}}},
      {{{0, 10}, {20, 30}}, {{5, 25}}, {{5, 10}, {20, 25}}, {{0, 5}, {25, 30}}},
      {{{0, 10}}, {{-5, 2}, {4, 6}, {9, 15}}, {{0, 2}, {4, 6}, {9, 10}}, {{2, 4}, {6, 9}}},
      {{}, {{0, 5}}, {}, {}},
      {{{0, 5}}, {}, {}, {{0, 5}}},
      {{{3, 4}}, {{0, 10}}, {{3, 4}}, {}},
  };
  for (const Case& c : cases) {
    IgcExtentList i = make(c.a);
    i.intersect(make(c.b));
    EXPECT_TRUE(i.isMerged());
    EXPECT_EQ(runsOf(i), c.inter);
    IgcExtentList d = make(c.a);
    d.subtract(make(c.b));
    EXPECT_TRUE(d.isMerged());
    EXPECT_EQ(runsOf(d), c.diff);
    EXPECT_EQ(d.bounds(), c.diff.empty() ? IgcExtent() : IgcExtent(c.diff.front().first, c.diff.back().second));
  }
  IgcExtentList self = make({{0, 5}, {7, 9}});
  self.intersect(self);
  EXPECT_EQ(runsOf(self), (Runs{{0, 5}, {7, 9}}));
  self.subtract(self);
  EXPECT_TRUE(self.isEmpty());
}

TEST(IgcExtentList, SetOperationsMatchPixelSets) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 300; ++trial) {
    // The two counts run through all 144 pairs of 0 to 11 runs, empty lists included, within the
    // first 144 trials.
    const Runs ra = randomRuns(rng, trial % 12), rb = randomRuns(rng, (trial / 12) % 12);
    const Bits a = bitsOf(ra), b = bitsOf(rb);
    IgcExtentList i = make(ra);
    i.intersect(make(rb));
    EXPECT_EQ(runsOf(i), runsOf(a & b));
    IgcExtentList d = make(ra);
    d.subtract(make(rb));
    EXPECT_EQ(runsOf(d), runsOf(a & ~b));
    IgcExtentList u = make(ra);
    u.unite(make(rb));
    EXPECT_EQ(runsOf(u), runsOf(a | b));
    EXPECT_EQ(make(ra).contains(make(rb)), (b & ~a).none());
  }
}

TEST(IgcExtentList, AppendMergedKeepsBoundsAndTheMarkExactOrDefersToTheMerge) {
  // appendMerged() takes a run at once if it starts no earlier than the last run, which it then
  // extends or follows. With {6, 9} last, a start of 6 is taken, while 5 returns false: the run
  // still goes in, but the list becomes unmerged and the next reader sorts it out. That holds for
  // an empty run too, as {5, 5} shows.
  struct Case {
    const char* what;
    Runs before;  // appended in merged order first
    int a, b;
    bool taken;  // appended in merged order (else left to the lazy merge)
    Runs after;  // merged result
  } cases[] = {
      {"first run", {}, 3, 7, true, {{3, 7}}},
      {"empty run on an empty list", {}, 5, 5, true, {}},
      {"gap", {{0, 4}}, 6, 9, true, {{0, 4}, {6, 9}}},
      {"touching", {{0, 4}}, 4, 9, true, {{0, 9}}},
      {"inside the last run", {{0, 4}}, 2, 3, true, {{0, 4}}},
      {"overlapping the last run", {{0, 4}}, 2, 8, true, {{0, 8}}},
      {"same start", {{0, 4}, {6, 9}}, 6, 12, true, {{0, 4}, {6, 12}}},
      {"empty run touching the last", {{0, 4}, {6, 9}}, 9, 9, true, {{0, 4}, {6, 9}}},
      {"empty run after a gap", {{0, 4}}, 7, 7, true, {{0, 4}}},
      {"ends given in reverse", {{0, 4}}, 9, 6, true, {{0, 4}, {6, 9}}},
      {"starts before the last run", {{0, 4}, {6, 9}}, 5, 7, false, {{0, 4}, {5, 9}}},
      {"overlaps an earlier run", {{0, 4}, {6, 9}}, 1, 2, false, {{0, 4}, {6, 9}}},
      {"reaches over the last run", {{0, 4}, {6, 9}}, -3, 20, false, {{-3, 20}}},
      {"empty run before the last", {{0, 4}, {6, 9}}, 5, 5, false, {{0, 4}, {6, 9}}},
  };
  for (const Case& c : cases) {
    // Pass 0 uses the overload without a node cache, pass 1 the one fed with the nodes of a
    // cleared list; both must behave alike.
    for (int cached = 0; cached < 2; ++cached) {
      IgcExtentList::NodeCache cache;
      IgcExtentList spare = make({{100, 101}, {103, 104}, {106, 107}});
      spare.clearInto(cache);
      EXPECT_TRUE(spare.isEmpty());
      EXPECT_EQ(spare.bounds(), IgcExtent());
      IgcExtentList l;
      for (auto [a, b] : c.before) EXPECT_TRUE(cached ? l.appendMerged(a, b, cache) : l.appendMerged(a, b)) << c.what;
      const bool taken = cached ? l.appendMerged(c.a, c.b, cache) : l.appendMerged(c.a, c.b);
      EXPECT_EQ(taken, c.taken) << c.what;
      // A run that was not taken leaves the mark cleared until runsOf() below merges the list.
      EXPECT_EQ(l.isMerged(), c.taken) << c.what;
      EXPECT_EQ(runsOf(l), c.after) << c.what;
      EXPECT_EQ(l.bounds(), c.after.empty() ? IgcExtent() : IgcExtent(c.after.front().first, c.after.back().second))
          << c.what;
    }
  }
  // An unmerged list takes every run lazily.
  IgcExtentList u = make({{10, 20}, {0, 5}});
  // {30, 40} lies behind all the runs, but an unmerged list has no known last run to compare it
  // with.
  EXPECT_FALSE(u.appendMerged(30, 40));
  EXPECT_FALSE(u.isMerged());
  EXPECT_EQ(runsOf(u), (Runs{{0, 5}, {10, 20}, {30, 40}}));
}

TEST(IgcExtentList, RunArrayOperationsMatchPixelSetsAndRebuildListsInMergedOrder) {
  std::mt19937 rng(23);
  IgcExtentList::NodeCache cache;
  IgcExtentList target = make({{0, 1}, {5, 9}});
  // Rewritten in place from one result to the next: more, fewer or as many runs.
  IgcExtentList rewritten = make({{2, 3}});
  rewritten.ensureMerged();
  IgcExtentRuns ra, rb, out;
  for (int trial = 0; trial < 400; ++trial) {
    const Runs xa = randomRuns(rng, trial % 13), xb = randomRuns(rng, (trial / 13) % 13);
    const Bits a = bitsOf(xa), b = bitsOf(xb);
    // ra, rb and out are reused from trial to trial, so each call has to replace the old contents
    // completely.
    make(xa).copyRunsTo(ra);  // merged first
    make(xb).copyRunsTo(rb);
    Runs got;
    for (const IgcExtent& e : ra) got.emplace_back(e.start, e.end);
    EXPECT_EQ(got, runsOf(a));
    struct Op {
      const char* what;
      Bits want;
      void (*run)(const IgcExtent*, std::size_t, const IgcExtent*, std::size_t, IgcExtentRuns&);
    } ops[] = {{"union", a | b, &IgcExtentList::uniteRuns},
               {"intersection", a & b, &IgcExtentList::intersectRuns},
               {"difference", a & ~b, &IgcExtentList::subtractRuns}};
    for (const Op& op : ops) {
      op.run(ra.data(), ra.size(), rb.data(), rb.size(), out);
      // Rebuilt over the previous result's nodes, in merged order: no merge pending.
      target.clearInto(cache);
      target.appendMergedRuns(out.data(), out.size(), cache);
      const Runs want = runsOf(op.want);
      EXPECT_TRUE(target.isMerged()) << op.what;
      EXPECT_EQ(runsOf(target), want) << op.what;
      EXPECT_EQ(target.bounds(), want.empty() ? IgcExtent() : IgcExtent(want.front().first, want.back().second))
          << op.what;
      // The second route to the same result: the runs are written over those already in the list,
      // without clearing it first. Both lists must agree in runs and bounds.
      rewritten.assignMergedRuns(out.data(), out.size(), cache);
      EXPECT_TRUE(rewritten.isMerged()) << op.what;
      EXPECT_EQ(runsOf(rewritten), want) << op.what;
      EXPECT_EQ(rewritten.count(), int(want.size())) << op.what;
      EXPECT_EQ(rewritten.bounds(), target.bounds()) << op.what;
    }
  }
  // Touching runs of the two sides join; identical and nested sides.
  struct Case {
    Runs a, b, uni, inter, diff;
  } cases[] = {
      {{{0, 5}}, {{5, 10}}, {{0, 10}}, {}, {{0, 5}}},
      {{{0, 5}, {7, 9}}, {{0, 5}, {7, 9}}, {{0, 5}, {7, 9}}, {{0, 5}, {7, 9}}, {}},
      {{{0, 20}}, {{2, 4}, {6, 8}}, {{0, 20}}, {{2, 4}, {6, 8}}, {{0, 2}, {4, 6}, {8, 20}}},
      {{{0, 2}, {4, 6}}, {{2, 4}}, {{0, 6}}, {}, {{0, 2}, {4, 6}}},
      {{}, {{1, 3}}, {{1, 3}}, {}, {}},
  };
  for (const Case& c : cases) {
    // Passes the runs on unsorted and unjoined; the static functions work on arrays that are
    // already in merged order, as the rows above are.
    const auto arr = [](const Runs& r) {
      std::vector<IgcExtent> v;
      for (auto [s, e] : r) v.emplace_back(s, e);
      return v;
    };
    const auto back = [](const IgcExtentRuns& v) {
      Runs r;
      for (const IgcExtent& e : v) r.emplace_back(e.start, e.end);
      return r;
    };
    const std::vector<IgcExtent> va = arr(c.a), vb = arr(c.b);
    IgcExtentList::uniteRuns(va.data(), va.size(), vb.data(), vb.size(), out);
    EXPECT_EQ(back(out), c.uni);
    IgcExtentList::intersectRuns(va.data(), va.size(), vb.data(), vb.size(), out);
    EXPECT_EQ(back(out), c.inter);
    IgcExtentList::subtractRuns(va.data(), va.size(), vb.data(), vb.size(), out);
    EXPECT_EQ(back(out), c.diff);
  }
}

TEST(IgcExtentList, RunsAppendedInMergedOrderJoinTheRunsAlreadyThere) {
  struct Case {
    const char* what;
    // In each row added is in merged order itself and starts no earlier than the last run of
    // before. In the third row {3, 5} disappears inside {0, 10}, while {12, 13} follows as a run
    // of its own.
    Runs before, added, after;
  } cases[] = {
      {"empty list", {}, {{2, 3}, {5, 7}}, {{2, 3}, {5, 7}}},
      {"touching the last run", {{0, 4}}, {{4, 6}, {8, 9}}, {{0, 6}, {8, 9}}},
      {"inside the last run", {{0, 10}}, {{3, 5}, {12, 13}}, {{0, 10}, {12, 13}}},
      {"after a gap", {{-5, -2}, {0, 4}}, {{6, 7}}, {{-5, -2}, {0, 4}, {6, 7}}},
  };
  for (const Case& c : cases) {
    IgcExtentList::NodeCache cache;
    IgcExtentList l;
    for (auto [a, b] : c.before) EXPECT_TRUE(l.appendMerged(a, b));
    std::vector<IgcExtent> v;
    for (auto [a, b] : c.added) v.emplace_back(a, b);
    l.appendMergedRuns(v.data(), v.size(), cache);
    EXPECT_TRUE(l.isMerged()) << c.what;
    EXPECT_EQ(runsOf(l), c.after) << c.what;
    EXPECT_EQ(l.bounds(), IgcExtent(c.after.front().first, c.after.back().second)) << c.what;
  }
}

TEST(IgcExtentList, ListsReadSideBySideAndComparedWithRunArrays) {
  // Lists of different lengths, unmerged ones among them, read at once.
  std::mt19937 rng(31);
  for (int trial = 0; trial < 50; ++trial) {
    std::vector<IgcExtentList> lists;
    std::vector<Runs> want;
    const int n = 1 + trial % IgcExtentList::kReadAtOnce;
    for (int k = 0; k < n; ++k) {
      const Runs r = randomRuns(rng, (trial + 3 * k) % 9);
      lists.push_back(make(r));
      want.push_back(runsOf(bitsOf(r)));
    }
    const IgcExtentList* ptrs[IgcExtentList::kReadAtOnce];
    IgcExtentRuns outs[IgcExtentList::kReadAtOnce];
    for (int k = 0; k < n; ++k) {
      // Addresses are taken only now that the vector has stopped growing, since push_back may move
      // its elements.
      ptrs[k] = &lists[std::size_t(k)];
      outs[k] = {IgcExtent(1, 2)};  // replaced
    }
    IgcExtentList::copyRunsTo(ptrs, outs, n);
    for (int k = 0; k < n; ++k) {
      Runs got;
      for (const IgcExtent& e : outs[k]) got.emplace_back(e.start, e.end);
      EXPECT_EQ(got, want[std::size_t(k)]) << "list " << k;
      EXPECT_TRUE(lists[std::size_t(k)].equals(outs[k].data(), outs[k].size()));
    }
  }
  struct Case {
    Runs list, runs;
    bool equal;
  } cases[] = {
      {{{0, 4}, {6, 9}}, {{0, 4}, {6, 9}}, true},
      {{{0, 4}, {6, 9}}, {{0, 5}, {6, 9}}, false},  // same bounds, other runs
      {{{0, 4}, {6, 9}}, {{0, 9}}, false},          // same bounds, fewer runs
      {{{0, 4}, {6, 9}}, {{0, 4}}, false},
      {{}, {}, true},
      {{}, {{0, 1}}, false},
      {{{0, 1}}, {}, false},
      {{{3, 3}}, {}, true},  // merges to nothing
  };
  for (const Case& c : cases) {
    std::vector<IgcExtent> v;
    for (auto [a, b] : c.runs) v.emplace_back(a, b);
    EXPECT_EQ(make(c.list).equals(v.data(), v.size()), c.equal);
  }
}

TEST(IgcExtentList, ContainsAndEquality) {
  // Covering is judged pixel by pixel: {4, 7} is not inside {0, 5} and {6, 9}, because pixel 5 is
  // missing. An empty list is contained in any list, even an empty one.
  struct Case {
    Runs a, b;
    bool contains;
  } cases[] = {
      {{{0, 10}}, {{2, 3}, {5, 9}}, true},
      {{{0, 10}}, {{5, 11}}, false},
      {{{0, 5}, {6, 9}}, {{4, 7}}, false},
      {{{0, 5}, {6, 9}}, {{6, 9}}, true},
      {{}, {}, true},
      {{{0, 1}}, {}, true},
      {{}, {{0, 1}}, false},
      {{{0, 5}, {10, 20}}, {{12, 14}, {1, 2}}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(make(c.a).contains(make(c.b)), c.contains);

  EXPECT_EQ(make({{5, 9}, {0, 3}}), make({{0, 3}, {5, 9}}));
  EXPECT_NE(make({{0, 3}}), make({{0, 3}, {5, 9}}));
  EXPECT_NE(make({{0, 3}}), make({{0, 4}}));
  IgcExtentList l = make({{1, 2}});
  EXPECT_EQ(l, l);
  EXPECT_EQ(IgcExtentList(), make({{4, 4}}));
}

TEST(IgcExtentList, ScaleAndTranslate) {
  IgcExtentList a = make({{1, 3}});
  a.scale(-2);
  EXPECT_FALSE(a.isMerged());
  EXPECT_EQ(runsOf(a), (Runs{{-6, -2}}));
  IgcExtentList b = make({{1, 4}});
  // Starts round down and ends round up: 0.5 becomes 0 and 2.0 stays 2, so no covered part is
  // lost.
  b.scale(0.5);
  EXPECT_EQ(runsOf(b), (Runs{{0, 2}}));
  IgcExtentList c = make({{1, 4}, {6, 7}});
  // The runs become [-2, -0.5] and [-3.5, -3], which round outward to {-2, 0} and {-4, -3}. Their
  // order is now reversed, and the merge sorts them.
  c.scale(-0.5);
  EXPECT_EQ(runsOf(c), (Runs{{-4, -3}, {-2, 0}}));
  IgcExtentList d = make({{1, 4}, {5, 6}});
  d.scale(0.5);  // outward rounding makes them touch
  EXPECT_EQ(runsOf(d), (Runs{{0, 3}}));

  IgcExtentList t = make({{0, 5}, {10, 12}});
  t.translate(3);
  EXPECT_FALSE(t.isMerged());
  EXPECT_EQ(runsOf(t), (Runs{{3, 8}, {13, 15}}));
  t.translateBack(13);
  EXPECT_EQ(runsOf(t), (Runs{{-10, -5}, {0, 2}}));
  EXPECT_EQ(t.bounds(), IgcExtent(-10, 2));
}

TEST(IgcExtentList, ExtremeScalingSaturates) {
  IgcExtentList a = make({{-536870911, 536870911}});
  // 536870911 * 8 = 4294967288 is beyond the int range, so both ends stop at the limits instead of
  // wrapping round.
  a.scale(8);
  EXPECT_EQ(runsOf(a), (Runs{{INT_MIN, INT_MAX}}));
  IgcExtentList b = make({{-536870911, 536870911}});
  b.scale(-8);
  EXPECT_EQ(runsOf(b), (Runs{{INT_MIN, INT_MAX}}));
  IgcExtentList c = make({{0, 1000}});
  c.scale(1e12);
  EXPECT_EQ(runsOf(c), (Runs{{0, INT_MAX}}));
  IgcExtentList t = make({{INT_MAX - 5, INT_MAX}});
  t.translate(10);
  EXPECT_TRUE(t.isEmpty());  // both ends saturate: nothing left
}

TEST(IgcExtentList, TwoThreadsReadingOneUnmergedListBothSeeItMerged) {
  std::mt19937 rng(3);
  IgcExtentList l;
  for (int i = 0; i < 20000; ++i) {
    int s = int(rng() % 1000000);
    l.append(s, s + int(rng() % 40));
  }
  IgcExtentList shared;
  shared.unite(l);
  ASSERT_FALSE(shared.isMerged());

  std::atomic<int> ready{0};
  Runs seen[2];
  IgcExtent bounds[2];
  auto reader = [&](int k) {
    ready.fetch_add(1);
    // Each thread spins until the other has arrived, so that their first reads overlap as far as
    // possible.
    while (ready.load() < 2) {
    }
    bounds[k] = shared.bounds();
    seen[k] = runsOf(shared);
  };
  std::thread t0(reader, 0), t1(reader, 1);
  t0.join();
  t1.join();
  EXPECT_TRUE(shared.isMerged());
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(bounds[0], bounds[1]);
  ASSERT_FALSE(seen[0].empty());
  // Strictly less, because touching runs should have been joined: an end equal to the next start
  // is a failure.
  for (size_t i = 1; i < seen[0].size(); ++i) EXPECT_LT(seen[0][i - 1].second, seen[0][i].first);
}
