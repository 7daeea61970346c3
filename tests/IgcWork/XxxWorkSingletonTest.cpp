/*
 * Drives XxxWorkSingleton through TryRun messages and checks when doWork is called and where its
 * failures go. A test gives the work a want rank, posts a TryRun and steps the scheduler; doWork
 * then counts the run or throws, and failed keeps the exception it receives. The rank has to be
 * set before the message is delivered, since an unwanted work is skipped.
 */
#include "IgcWork/XxxWorkSingleton.h"

#include <gtest/gtest.h>

#include <string>

#include "Igc/IgcExceptionQueue.h"
#include "IgcWork/IgcWorkScheduler.h"

namespace {

class Singleton : public XxxWorkSingleton {
 public:
  void doWork() override {
    // Counted before a throw, so a failing run counts too.
    ++runs;
    if (throwEngine) throw new IgcEx_LogicError(IgcHere, "doWork failed");
    // An int stands for a throw that is not an engine exception.
    if (throwOther) throw 42;
  }
  void failed(IgcException* e) override { seen = e; }
  void onDestroy() override {
    destroyed = true;
    XxxWorkSingleton::onDestroy();
  }
  int runs = 0;
  bool throwEngine = false;
  bool throwOther = false;
  bool destroyed = false;
  IgcExceptionPtr seen;
};

constexpr int32_t kWanted = 0x18000000;

class XxxWorkSingletonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IgcWorkScheduler::instance().stop();
    IgcClearExceptionQueue();
  }
  void TearDown() override { IgcWorkStepLoop(); }
};

}  // namespace

TEST_F(XxxWorkSingletonTest, RunsOncePerTryRunWhileWantedAndNotFailed) {
  auto* w = new Singleton;
  IgcSmartPointer<Singleton> owner(w);
  w->setWantRank(IgcPriRank(kWanted));
  w->postTryRun();
  // Two posts are not merged into one run.
  w->postTryRun();
  IgcWorkStepLoop();
  EXPECT_EQ(w->runs, 2);
  w->setWantRank(IgcPriRank(0x08000000));  // class 0: not wanted
  w->postTryRun();
  IgcWorkStepLoop();
  EXPECT_EQ(w->runs, 2);
  w->setWantRank(IgcPriRank(kWanted));
  // The work is wanted again here, so the recorded exception alone stops the run.
  w->setResult(new IgcEx_LogicError(IgcHere, "recorded"));  // disabled
  w->postTryRun();
  IgcWorkStepLoop();
  EXPECT_EQ(w->runs, 2);
  w->setResult(nullptr);
}

TEST_F(XxxWorkSingletonTest, FailuresOfDoWorkGoToFailed) {
  struct Case {
    bool engine;
    const char* text;
    // Null leaves the file unchecked; a thrown int carries no place of its own, so its exception
    // names IgcWorkRun.
    const char* file;
  } cases[] = {{true, "doWork failed", nullptr}, {false, "Unknown failure.", "IgcWorkRun"}};
  for (const Case& c : cases) {
    IgcSmartPointer<Singleton> w(new Singleton);
    w->setWantRank(IgcPriRank(kWanted));
    w->throwEngine = c.engine;
    w->throwOther = !c.engine;
    w->postTryRun();
    IgcWorkStepLoop();
    ASSERT_TRUE(w->seen);
    EXPECT_NE(std::string(w->seen->description()).find(c.text), std::string::npos) << w->seen->description();
    if (c.file) {
      EXPECT_STREQ(w->seen->where()->file(), c.file);
    }
    EXPECT_EQ(w->seen->refCount(), 1);  // only the work holds it now
    EXPECT_EQ(IgcExceptionQueueSize(), 0u);
    w->seen.release();
  }
}

TEST_F(XxxWorkSingletonTest, ADyingWorkDoesNotRun) {
  auto* raw = new Singleton;
  IgcSmartPointer<Singleton> w(raw);
  raw->addSoftRef();
  w->setWantRank(IgcPriRank(kWanted));
  w->postTryRun();
  w.release();  // zombie before the TryRun is delivered
  IgcWorkStepLoop();
  EXPECT_EQ(raw->runs, 0);
  EXPECT_TRUE(raw->destroyed);
  raw->releaseSoftRef();
}
