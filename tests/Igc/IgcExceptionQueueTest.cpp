/*
 * Tests two process-wide queues of reference-counted exceptions, one for errors and one for
 * warnings. A table of function pointers lets the same tests run on both, with the queues and the
 * deletion counter reset before each run. Posting gives the queue a reference, popping hands it to
 * the caller, and dumping writes the entries oldest first and empties the queue. Further tests
 * cover the size limit, concurrent posting and the release of entries left at exit.
 */
#include "Igc/IgcExceptionQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Igc/IgcException.h"

namespace {

// Atomic because exceptions can be deleted on several threads at once.
std::atomic<int> gDeleted{0};

// An exception that counts its deletions.
class Counted : public IgcException {
 public:
  explicit Counted(const char* text) : IgcException(IgcNewWhere("q.cpp", 7), text) {}
  ~Counted() override { gDeleted.fetch_add(1); }
};

// One queue's functions, so each test runs over both queues.
struct Queue {
  const char* name;
  void (*post)(IgcException*) noexcept;
  IgcSmartPointer<IgcException> (*pop)() noexcept;
  IgcSmartPointer<IgcException> (*peek)() noexcept;
  // dump and dumpWith are filled from the same overloaded name; the pointer type selects the
  // overload.
  void (*dump)(std::ostream&);
  void (*dumpWith)(std::ostream&, IgcDumpContext);
  bool (*empty)() noexcept;
  std::size_t (*size)() noexcept;
  std::size_t (*dropped)() noexcept;
  void (*clear)() noexcept;
};

// The errors must stay at index 0: other() and the generated test names depend on this order.
const Queue kQueues[] = {
    {"Ex Queue", IgcPostException, IgcPopException, IgcPeekException, IgcDumpExceptionQueue, IgcDumpExceptionQueue,
     IgcExceptionQueueEmpty, IgcExceptionQueueSize, IgcExceptionQueueDropped, IgcClearExceptionQueue},
    {"Ex Warning Queue", IgcPostWarning, IgcPopWarning, IgcPeekWarning, IgcDumpWarningQueue, IgcDumpWarningQueue,
     IgcWarningQueueEmpty, IgcWarningQueueSize, IgcWarningQueueDropped, IgcClearWarningQueue},
};

// GoogleTest finds this by argument-dependent lookup and prints the queue name instead of the raw
// bytes of the struct.
void PrintTo(const Queue& q, std::ostream* os) { *os << q.name; }

class IgcExceptionQueueTest : public ::testing::TestWithParam<Queue> {
 protected:
  void SetUp() override {
    IgcClearExceptionQueue();
    IgcClearWarningQueue();
    // Reset after clearing, because clearing can itself delete Counted objects left over from
    // earlier.
    gDeleted = 0;
  }
  void TearDown() override {
    IgcClearExceptionQueue();
    IgcClearWarningQueue();
  }
  const Queue& q() const { return GetParam(); }
  // The post function tells the two table entries apart.
  const Queue& other() const { return q().post == kQueues[0].post ? kQueues[1] : kQueues[0]; }
};

}  // namespace

TEST_P(IgcExceptionQueueTest, PostAdoptsUnownedAndSharesHeld) {
  auto* fresh = new Counted("fresh");
  q().post(fresh);
  // The new exception had no owner, so the reference taken by the queue is the only one.
  EXPECT_EQ(fresh->refCount(), 1);

  IgcExceptionPtr held(new Counted("held"));
  q().post(held.get());
  // One reference belongs to held and one to the queue.
  EXPECT_EQ(held->refCount(), 2);
  held.release();  // the queue still owns it
  EXPECT_EQ(gDeleted, 0);

  EXPECT_EQ(q().size(), 2u);
  EXPECT_TRUE(other().empty());
  {
    IgcExceptionPtr a = q().pop();
    IgcExceptionPtr b = q().pop();
    EXPECT_STREQ(a->description(), "fresh");
    EXPECT_STREQ(b->description(), "held");
    // Popping passes on the queue's own reference; a leftover one would make this 2 and leak the
    // object.
    EXPECT_EQ(a->refCount(), 1);
    // Popping an empty queue gives a null pointer.
    EXPECT_FALSE(q().pop());
    EXPECT_EQ(gDeleted, 0);
  }
  EXPECT_EQ(gDeleted, 2);
}

TEST_P(IgcExceptionQueueTest, DumpNumbersEntriesFromZeroAndEmptiesTheQueue) {
  q().post(new IgcException(IgcNewWhere("a.cpp", 1), "first"));
  q().post(new IgcException(IgcNewWhere("b.cpp", 2), "second"));
  q().post(new IgcEx_Alloc(IgcNewWhere("c.cpp", 3)));
  std::ostringstream os;
  q().dump(os);
  std::string n = q().name;
  EXPECT_EQ(os.str(), n + ": Global Exception 0\n" +                                                         //
                          n + ": first\n" + n + ": a.cpp (1)\n" + n + ": IgcIdStr: class IgcException\n" +   //
                          n + ": Global Exception 1\n" +                                                     //
                          n + ": second\n" + n + ": b.cpp (2)\n" + n + ": IgcIdStr: class IgcException\n" +  //
                          n + ": Global Exception 2\n" +                                                     //
                          n + ": Out of memory\n" + n + ": c.cpp (3)\n" + n + ": IgcIdStr: class IgcEx_Alloc\n");
  EXPECT_TRUE(q().empty());
  std::ostringstream again;
  // The first dump emptied the queue, so the second writes nothing, not even a heading.
  q().dump(again);
  EXPECT_EQ(again.str(), "");
}

TEST_P(IgcExceptionQueueTest, DumpWithCallerContextAndEmptyEntry) {
  // A null post is kept as an entry of its own and takes a number in the dump.
  q().post(nullptr);
  q().post(new IgcException(IgcNewWhere("x.cpp", 9), "x", new IgcEx_Unknown(IgcNewWhere("y.cpp", 8))));
  std::ostringstream os;
  // The caller's label replaces the queue name. Level 1 indents by four spaces, and the nested
  // cause goes one level deeper, to eight.
  q().dumpWith(os, IgcDumpContext{"R", 1, nullptr});
  EXPECT_EQ(os.str(),
            "R:     Global Exception 0\n"
            "R:     (no exception object)\n"
            "R:     Global Exception 1\n"
            "R:     x\n"
            "R:     x.cpp (9)\n"
            "R:     IgcIdStr: class IgcException\n"
            "R:     Cause:\n"
            "R:         Unknown failure.\n"
            "R:         y.cpp (8)\n"
            "R:         IgcIdStr: class IgcEx_Unknown\n");
  EXPECT_TRUE(q().empty());
}

TEST_P(IgcExceptionQueueTest, EmptyEntryPopsAsNull) {
  q().post(nullptr);
  // A null result from peek or pop cannot tell an empty entry from an empty queue, so a caller has
  // to ask empty().
  EXPECT_FALSE(q().empty());
  EXPECT_FALSE(q().peek());
  EXPECT_FALSE(q().pop());
  EXPECT_TRUE(q().empty());
}

TEST_P(IgcExceptionQueueTest, PeekKeepsAndClearReleases) {
  q().post(new Counted("one"));
  q().post(new Counted("two"));
  {
    IgcExceptionPtr p = q().peek();
    ASSERT_TRUE(p);
    EXPECT_STREQ(p->description(), "one");
    // The queue keeps its reference while p holds a second one.
    EXPECT_EQ(p->refCount(), 2);
  }
  EXPECT_EQ(q().size(), 2u);
  q().clear();
  EXPECT_TRUE(q().empty());
  EXPECT_EQ(gDeleted, 2);
}

// A queue nobody reads must not grow without bound: the newest entries stay.
TEST_P(IgcExceptionQueueTest, FullQueueDropsTheOldestAndCountsThem) {
  const int extra = 5;
  const int total = static_cast<int>(IgcExceptionQueueCapacity) + extra;
  // Sized up front, so the strings do not move and the pointers passed below stay valid for the
  // whole test.
  std::vector<std::string> texts(total);
  for (int i = 0; i < total; ++i) {
    texts[i] = "e" + std::to_string(i);
    q().post(new Counted(texts[i].c_str()));
  }
  EXPECT_EQ(q().size(), IgcExceptionQueueCapacity);
  EXPECT_EQ(q().dropped(), static_cast<std::size_t>(extra));
  EXPECT_EQ(gDeleted, extra);  // dropped entries are released at once
  // With 5 entries too many, e0 to e4 are gone and e5 is now the oldest.
  EXPECT_STREQ(q().peek()->description(), texts[extra].c_str());

  std::ostringstream os;
  q().dump(os);
  std::string n = q().name;
  // rfind from position 0 can match only at the start, so this checks how the dump begins.
  EXPECT_EQ(os.str().rfind(n + ": 5 older entries dropped\n" + n + ": Global Exception 0\n" + n + ": e5\n", 0), 0u);
  // Numbering restarts at 0 for the entries kept: number 999 is e1004, the last of 1005 posts.
  EXPECT_NE(os.str().find(n + ": Global Exception 999\n" + n + ": e1004\n"), std::string::npos);
  // The dump has reported the drops, so their count starts again from zero.
  EXPECT_EQ(q().dropped(), 0u);
  EXPECT_EQ(gDeleted, total);
}

TEST_P(IgcExceptionQueueTest, EightThreadsPostWhileOnePops) {
  // Going over the cap would drop entries, and the popper would then count fewer than were posted.
  const int perThread = 100;  // 800 posts stay under the cap
  std::atomic<bool> go{false};
  std::atomic<int> popped{0};
  std::atomic<int> posted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < perThread; ++i) {
        // Half the posts are null, so 800 entries carry only 400 objects to delete.
        if (i % 2)
          q().post(new Counted(t % 2 ? "odd" : "even"));
        else
          q().post(nullptr);
        // Counted only after the post, so a total of 800 means that every entry has already been
        // queued.
        posted.fetch_add(1);
      }
    });
  std::thread popper([&] {
    while (!go.load()) std::this_thread::yield();
    // posted must be read before empty(). In the other order, an entry could arrive between the
    // two checks and be left behind.
    while (posted.load() < 8 * perThread || !q().empty()) {
      // A null from pop may be a real entry, so the queue is asked first. With a single popper, it
      // cannot become empty between the check and the pop.
      if (!q().empty()) {
        // The returned pointer is a temporary, so the exception is released at the end of the
        // statement.
        q().pop();
        popped.fetch_add(1);
      }
    }
  });
  go = true;
  for (auto& t : threads) t.join();
  popper.join();
  EXPECT_EQ(popped.load(), 8 * perThread);
  EXPECT_EQ(gDeleted.load(), 8 * perThread / 2);
  EXPECT_EQ(q().dropped(), 0u);
}

INSTANTIATE_TEST_SUITE_P(BothQueues, IgcExceptionQueueTest, ::testing::ValuesIn(kQueues),
                         [](const auto& info) { return std::string(info.index == 0 ? "Errors" : "Warnings"); });

TEST(IgcExceptionQueue, DumpOfEightThreadPostsListsEveryEntryOnce) {
  IgcClearExceptionQueue();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        IgcPostException(new IgcException(IgcHere, "err"));
        IgcPostWarning(new IgcException(IgcHere, t % 2 ? "w1" : "w0"));
      }
    });
  for (auto& t : threads) t.join();
  std::ostringstream errors, warnings;
  IgcDumpExceptionQueue(errors);
  IgcDumpWarningQueue(warnings);
  // Eight threads post 50 entries each to either queue, so the numbers run from 0 to 399 and 400
  // must not appear.
  EXPECT_NE(errors.str().find("Ex Queue: Global Exception 399\n"), std::string::npos);
  EXPECT_EQ(errors.str().find("Ex Queue: Global Exception 400\n"), std::string::npos);
  EXPECT_NE(warnings.str().find("Ex Warning Queue: Global Exception 399\n"), std::string::npos);
  EXPECT_TRUE(IgcExceptionQueueEmpty());
  EXPECT_TRUE(IgcWarningQueueEmpty());
}

TEST(IgcExceptionQueue, ThreadsCatchExceptionsByDefault) { EXPECT_TRUE(IgcThreadsCatchExceptions()); }

namespace {

class Announcing : public IgcException {
 public:
  explicit Announcing(const char* text) : IgcException(IgcStaticNowhere(), text) {}
  // Written to stderr because a death test matches its pattern against the stderr of the child
  // process.
  ~Announcing() override { std::fprintf(stderr, "released %s\n", rawDescription()); }
};

}  // namespace

// What is left in the queues at unload is released by their clean-up.
TEST(IgcExceptionQueueDeathTest, EntriesLeftAtExitAreReleased) {
  // This style runs the test binary afresh for the child instead of continuing from a plain fork,
  // which is risky once threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // std::exit runs the destructors of static objects, which is when the leftovers are released.
  // The pattern also fixes the order, with the error before the warning.
  EXPECT_EXIT(
      {
        IgcPostException(new Announcing("error"));
        IgcPostWarning(new Announcing("warning"));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "released error\nreleased warning\n");
}
