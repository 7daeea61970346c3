/*
 * Tests exception objects that are made on the heap, thrown by pointer and counted by reference. A
 * test wraps the raw pointer in an IgcExceptionPtr, which takes a reference, and an exception in
 * turn holds a reference to its cause, so dropping the outermost handle frees the chain when
 * nothing else holds it. Each exception also carries a location, either a fresh one or the shared
 * static one, which must survive every deletion. The checks compare descriptions, dumps and
 * reference counts with exact values.
 */
#include "Igc/IgcException.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Igc/IgcExceptionQueue.h"
#include "Platform/PlatThread.h"

namespace {

// The context gives a leading text, an indent level and a second text. A line is put together as
// first text, four spaces per level, second text and then the content; a null text leaves its part
// out.
std::string dumpOf(const IgcDumpable& d, int detail, IgcDumpContext context = {}) {
  std::ostringstream os;
  d.dump(os, detail, context);
  return os.str();
}

}  // namespace

TEST(IgcException, DumpsCauseChainOneLevelDeeper) {
  auto* inner = new IgcEx_LogicError(IgcHere);
  auto* outer = new IgcException(IgcHere, "outer", inner);
  IgcExceptionPtr hold(outer);
  std::ostringstream os;
  outer->dump(os, 1, IgcDumpContext{"L", 0, nullptr});
  std::string s = os.str();
  EXPECT_NE(s.find("L: outer\n"), std::string::npos);
  EXPECT_NE(s.find("L: Cause:\n"), std::string::npos);
  EXPECT_NE(s.find("L:     Internal Logic Error: (no description available - logic error)\n"), std::string::npos);
  EXPECT_NE(s.find("IgcIdStr: class IgcEx_LogicError"), std::string::npos);
}

TEST(IgcException, TwoLevelCauseChainDumpsThreeLinesEachWithDeeperIndent) {
  auto* root = new IgcEx_Alloc(IgcNewWhere("root.cpp", 3));
  auto* mid = new IgcEx_Unsupported(IgcNewWhere("mid.cpp", 2), "mid", root);
  IgcExceptionPtr top(new IgcException(IgcNewWhere("top.cpp", 1), "top", mid));
  EXPECT_EQ(dumpOf(*top, 1, IgcDumpContext{"Q", 0, "T"}),
            "Q: T: top\n"
            "Q: T: top.cpp (1)\n"
            "Q: T: IgcIdStr: class IgcException\n"
            "Q: T: Cause:\n"
            "Q:     T: Unsupported: mid\n"
            "Q:     T: mid.cpp (2)\n"
            "Q:     T: IgcIdStr: class IgcEx_Unsupported\n"
            "Q:     T: Cause:\n"
            "Q:         T: Out of memory\n"
            "Q:         T: root.cpp (3)\n"
            "Q:         T: IgcIdStr: class IgcEx_Alloc\n");
  // At detail 0 the dump stops after the description: no location, class name or cause. Level 1
  // still indents by four spaces although both texts are null.
  EXPECT_EQ(dumpOf(*top, 0, IgcDumpContext{nullptr, 1, nullptr}), "    top\n");
  EXPECT_EQ(top->rootCause(), root);
}

TEST(IgcException, DescriptionsOfTheCoreClasses) {
  // INT_MIN is spelled -2147483647 - 1 because 2147483648 does not fit in an int; with its sign it
  // is the longest number that a 32-bit int can print into the AllocPool text.
  struct Case {
    IgcException* e;
    const char* text;
  } cases[] = {
      {new IgcException(IgcHere), "[no description given]"},
      {new IgcException(IgcHere, "given"), "given"},
      {new IgcEx_Unsupported(IgcHere), "Unsupported: (no description available - logic error)"},
      {new IgcEx_Unsupported(IgcHere, "Unexpected IgcDataTypeId"), "Unsupported: Unexpected IgcDataTypeId"},
      {new IgcEx_LogicError(IgcHere), "Internal Logic Error: (no description available - logic error)"},
      {new IgcEx_LogicError(IgcHere, "x"), "Internal Logic Error: x"},
      {new IgcEx_Alloc(IgcHere), "Out of memory"},
      {new IgcEx_AllocPool(IgcStaticNowhere(), 417), "AllocPool memory failure (line 417)."},
      {new IgcEx_AllocPool(IgcStaticNowhere(), -2147483647 - 1), "AllocPool memory failure (line -2147483648)."},
      {new IgcEx_Overflow(IgcHere), "Computation overflowed"},
      {new IgcEx_Unknown(IgcHere), "Unknown failure."},
      {new IgcEx_System(IgcSysErrno(10055), IgcHere), "System error 10055: No buffer space available"},
      {new IgcEx_UnrecognizedSysErrno(10001, IgcHere), "Unrecognized system error number: 10001"},
      {new IgcEx_SemaphoreWaitFailed(IgcHere), "Semaphore wait failed"},
  };
  for (const Case& c : cases) {
    IgcExceptionPtr hold(c.e);
    EXPECT_STREQ(c.e->description(), c.text);
  }
  // An IgcEx_AllocPool is an IgcEx_Alloc for every handler of allocation failures.
  IgcExceptionPtr pool(new IgcEx_AllocPool(IgcStaticNowhere(), 1));
  EXPECT_NE(dynamic_cast<IgcEx_Alloc*>(pool.get()), nullptr);
}

TEST(IgcException, TextIsCopiedAtConstruction) {
  // Both texts take 7 bytes with the terminator, so the strcpy below just fits the array.
  char text[] = "before";
  IgcExceptionPtr e(new IgcException(IgcHere, text));
  std::strcpy(text, "after!");
  EXPECT_STREQ(e->description(), "before");
}

TEST(IgcException, CauseAdoptsUnownedAndSharesOwned) {
  auto* fresh = new IgcException(IgcHere);
  IgcExceptionPtr held(new IgcException(IgcHere));
  ASSERT_EQ(held->refCount(), 1);
  {
    IgcExceptionPtr a(new IgcException(IgcHere, "a", fresh));
    // held already has an owner, so b adds a second reference; fresh had none, so the reference
    // taken by a is its only one.
    IgcExceptionPtr b(new IgcException(IgcHere, "b", held.get()));
    EXPECT_EQ(fresh->refCount(), 1);
    EXPECT_EQ(held->refCount(), 2);
    IgcExceptionPtr c = a->cause();
    EXPECT_EQ(c.get(), fresh);
    EXPECT_EQ(fresh->refCount(), 2);
    EXPECT_FALSE(IgcExceptionPtr(new IgcException(IgcHere))->cause());
  }
  EXPECT_EQ(held->refCount(), 1);
}

TEST(IgcWhere, StaticNowhereAndNewLocations) {
  IgcWhere* nowhere = IgcStaticNowhere();
  EXPECT_EQ(nowhere, IgcStaticNowhere());
  EXPECT_STREQ(nowhere->file(), "(StaticNowhere, no filename)");
  EXPECT_EQ(nowhere->line(), 0);
  IgcDeleteWhere(nowhere);  // never deleted
  EXPECT_STREQ(IgcStaticNowhere()->file(), "(StaticNowhere, no filename)");

  // No exception takes over this location, so the test has to delete it itself at the end.
  IgcWhere* w = IgcNewWhere("unit.cpp", 42);
  ASSERT_NE(w, nowhere);
  EXPECT_EQ(w->threadId(), Plat::currentThreadId());
  EXPECT_EQ(dumpOf(*w, 0, IgcDumpContext{"A", 1, "B"}),
            "A:     B: unit.cpp (42) [Thread " + std::to_string(Plat::currentThreadId()) + "]\n");
  IgcDeleteWhere(w);

  // An exception at the static location leaves it alone when it goes.
  IgcExceptionPtr(new IgcEx_Alloc(nowhere)).release();
  EXPECT_STREQ(IgcStaticNowhere()->file(), "(StaticNowhere, no filename)");
}

// A location made with IgcHere names its source file without its folders:
// dumps carry no path of the build machine.
TEST(IgcWhere, HereNamesTheFileWithoutItsPath) {
  IgcWhere* w = IgcHere;
  // IgcHere must stay on the line directly above, because the expected number is derived from this
  // line.
  const int line = __LINE__ - 1;
  EXPECT_STREQ(w->file(), "IgcExceptionTest.cpp");
  EXPECT_EQ(w->line(), line);
  IgcDeleteWhere(w);
}

TEST(IgcException, RaisedByPointerAndCaughtAsTheBase) {
  struct Raise {
    void (*raise)();
    const char* text;
    bool staticWhere;
  } cases[] = {
      {[] { IgcRaiseAlloc(); }, "Out of memory", true},
      {[] { IgcThrowUnsupported(IgcHere, "Unexpected Irs::Map"); }, "Unsupported: Unexpected Irs::Map", false},
      {[] { IgcThrowLogicError(IgcHere, nullptr); }, "Internal Logic Error: (no description available - logic error)",
       false},
      {[] { throw new IgcEx_Overflow(IgcHere); }, "Computation overflowed", false},
  };
  for (const Raise& c : cases) {
    try {
      c.raise();
      // Reached only when raise() returns normally, which would otherwise let the case pass
      // without any check.
      ADD_FAILURE() << "no throw for " << c.text;
    } catch (IgcException* e) {
      IgcExceptionPtr hold(e);
      // A thrown exception arrives without an owner; the handle just made holds the only reference
      // and lets the object go at the end of the handler.
      EXPECT_EQ(e->refCount(), 1);
      EXPECT_STREQ(e->description(), c.text);
      EXPECT_EQ(e->where() == IgcStaticNowhere(), c.staticWhere) << c.text;
    }
  }
}

TEST(IgcException, CachedSystemTextIsBuiltOnceUnderConcurrentFirstUse) {
  // Every round needs new objects, since the text is cached in the exception and only the first
  // readers can race to build it.
  for (int round = 0; round < 20; ++round) {
    IgcExceptionPtr sys(new IgcEx_System(IgcSysErrno(2), IgcHere));
    IgcExceptionPtr unrec(new IgcEx_UnrecognizedSysErrno(77, IgcHere));
    std::vector<const char*> seenSys(8), seenUnrec(8);
    std::vector<std::thread> threads;
    // i is captured by value because the loop moves on while the thread runs. Each thread writes
    // only its own element, so the vectors need no lock.
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&, i] {
        seenSys[i] = sys->description();
        seenUnrec[i] = unrec->description();
      });
    for (auto& t : threads) t.join();
    for (int i = 0; i < 8; ++i) {
      // These compare addresses, not characters: a text built twice could give the threads
      // different pointers.
      EXPECT_EQ(seenSys[i], seenSys[0]);
      EXPECT_EQ(seenUnrec[i], seenUnrec[0]);
    }
    EXPECT_STREQ(seenUnrec[0], "Unrecognized system error number: 77");
    // rfind with position 0 tests for a prefix; the rest of the text comes from the system and is
    // not fixed here.
    EXPECT_EQ(std::string(seenSys[0]).rfind("System error 2: ", 0), 0u) << seenSys[0];
  }
  EXPECT_TRUE(IgcExceptionQueueEmpty());  // code 2 has a system text
}

TEST(IgcException, SystemErrorKeepsItsCode) {
  IgcExceptionPtr e(new IgcEx_System(IgcSysErrno(32), IgcHere));
  EXPECT_EQ(static_cast<IgcEx_System*>(e.get())->code(), 32);
}
