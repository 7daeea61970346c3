/*
 * Exercises the work exceptions on their own, with no scheduler or graph. failWork builds an
 * exception from a code and a cause and hands it to its target's onCatchException, here a Catcher
 * that keeps it for inspection. The other cases cover visit, which remembers the ids it was given,
 * and the worker warnings.
 */
#include "IgcWork/IgcWorkException.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

// Stands in for a work: keeps what onCatchException was given.
struct Catcher {
  void onCatchException(IgcException* e) {
    caught = e;
    // Read inside the call, while failWork still holds its own reference; after it returns the
    // count is one lower.
    if (caught) refsDuringCall = caught->refCount();
  }
  IgcSmartPointer<IgcException> caught;
  int refsDuringCall = 0;
};

TEST(IgcWorkException, FailWorkMakesTheClassOfTheCode) {
  // Codes 9 and -3 have no class of their own and fall back to IgcWorkEx_AttachFailed, yet code()
  // still returns the raw number.
  struct Case {
    int32_t code;
    const std::type_info& type;
  } cases[] = {
      {0, typeid(IgcWorkEx_AttachFailed)},     {1, typeid(IgcWorkEx_RunFailed)},
      {2, typeid(IgcWorkEx_PurgeFailed)},      {3, typeid(IgcWorkEx_CleanupFailed)},
      {4, typeid(IgcWorkEx_NotifyDoneFailed)}, {5, typeid(IgcWorkEx_DeliverResultFailed)},
      {6, typeid(IgcWorkEx_KillStubFailed)},   {9, typeid(IgcWorkEx_AttachFailed)},
      {-3, typeid(IgcWorkEx_AttachFailed)},
  };
  for (const Case& c : cases) {
    IgcSmartPointer<IgcException> cause(new IgcEx_LogicError(IgcHere, "inner"));
    Catcher w;
    IgcWorkException::failWork(&w, c.code, cause.get());
    ASSERT_TRUE(w.caught) << c.code;
    const IgcException& e = *w.caught;
    // typeid compares the exact dynamic type, where a dynamic_cast would also accept a derived
    // class.
    EXPECT_EQ(typeid(e), c.type) << c.code;
    auto* we = dynamic_cast<IgcWorkException*>(w.caught.get());
    ASSERT_NE(we, nullptr);
    EXPECT_EQ(we->code(), c.code);
    EXPECT_STREQ(we->description(), "Work graph failure.");
    EXPECT_EQ(we->causePtr(), cause.get());
    EXPECT_EQ(we->where(), IgcStaticNowhere());
    // failWork held exactly the first reference while handing it over, then dropped it.
    EXPECT_EQ(w.refsDuringCall, 2);
    EXPECT_EQ(we->refCount(), 1);
  }
}

TEST(IgcWorkException, VisitRecordsEachIdOnce) {
  IgcSmartPointer<IgcWorkException> e(new IgcWorkEx_RunFailed(IgcStaticNowhere()));
  EXPECT_FALSE(e->visit(7));
  EXPECT_FALSE(e->visit(8));
  EXPECT_TRUE(e->visit(7));
  EXPECT_TRUE(e->visit(8));
  // 0 is an ordinary id: its first visit returns false and brings the count to 3.
  EXPECT_FALSE(e->visit(0));
  EXPECT_EQ(e->visitCount(), 3);
}

TEST(IgcWorkException, ConcurrentVisitsOfOneIdSucceedOnce) {
  IgcSmartPointer<IgcWorkException> e(new IgcWorkEx_AttachFailed(IgcHere));
  constexpr int kThreads = 8;
  std::atomic<int> firsts{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      // All 8 threads offer the same 200 ids, 1600 calls in total. If lookup and insert were not
      // one step, two threads could both see an id as new and push firsts past 200.
      for (int id = 0; id < 200; ++id)
        if (!e->visit(id)) firsts.fetch_add(1);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(firsts.load(), 200);
  EXPECT_EQ(e->visitCount(), 200);
}

TEST(IgcWorkException, WorkerWarningsAreLogicErrorsWithTheirTexts) {
  IgcSmartPointer<IgcException> restarted(new IgcWorkEx_WorkerRestarted(IgcHere));
  IgcSmartPointer<IgcException> late(new IgcWorkEx_WorkerLateReturn(IgcHere));
  EXPECT_STREQ(restarted->description(), "Worker thread restarted");
  EXPECT_STREQ(late->description(), "Worker thread returned late");
  EXPECT_NE(dynamic_cast<IgcEx_LogicError*>(restarted.get()), nullptr);
  EXPECT_NE(dynamic_cast<IgcEx_LogicError*>(late.get()), nullptr);
  EXPECT_EQ(restarted->causePtr(), nullptr);
}

}  // namespace
