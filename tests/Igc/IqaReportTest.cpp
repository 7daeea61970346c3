/*
 * Checks how failures are printed and counted, how caught exceptions are turned into failures, and
 * how the final report empties the queues and decides the result. The tests capture standard
 * output and compare it with the failure count and the queue contents. That count and both queues
 * are shared by the process, so the fixture clears them before and after each test.
 */
#include "Igc/IqaReport.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"

namespace {

class IqaReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IqaResetFailureCount();
    IgcClearExceptionQueue();
    IgcClearWarningQueue();
  }
  void TearDown() override { SetUp(); }
};

TEST_F(IqaReportTest, FailureLineCarriesTheLocationAndText) {
  testing::internal::CaptureStdout();
  IqaReportFailure(IgcNewWhere("ClientView.cpp", 321), "waiter.isDone()");
  std::string out = testing::internal::GetCapturedStdout();
  const std::string head = "IQA Failure at ClientView.cpp (321) [Thread ";
  const std::string tail = "]: waiter.isDone()\n";
  // Guards the cutting below: with at least one character between head and tail, the unsigned
  // subtractions cannot wrap around.
  ASSERT_GT(out.size(), head.size() + tail.size()) << out;
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  // What lies between head and tail is the thread id. It varies from run to run, so it is checked
  // only for being decimal digits.
  std::string id = out.substr(head.size(), out.size() - head.size() - tail.size());
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << out;
  EXPECT_EQ(IqaFailureCount(), 1);
  IqaResetFailureCount();
  EXPECT_EQ(IqaFailureCount(), 0);
}

TEST_F(IqaReportTest, ConcurrentReportsAreAllCounted) {
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 50; ++i) IqaReportFailure(IgcNewWhere("Many", i), "x");
    });
  for (std::thread& t : threads) t.join();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(IqaFailureCount(), 200);
  std::size_t lines = 0;
  // Counts the unbroken line beginnings. Reports from the four threads that mixed within this text
  // would bring the total below 4 x 50 = 200.
  for (std::size_t at = out.find("IQA Failure at Many ("); at != std::string::npos;
       at = out.find("IQA Failure at Many (", at + 1))
    ++lines;
  EXPECT_EQ(lines, 200u);
}

TEST_F(IqaReportTest, CatchHandlerPostsTheExceptionOrSaysItIsUnknown) {
  testing::internal::CaptureStdout();
  IqaCatchHandler(new IgcEx_LogicError(IgcHere, "caught"));
  IqaCatchHandler(nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(IqaFailureCount(), 2);
  // Both calls count as failures, but the null one has no exception to post, so the queue holds
  // one entry against a count of two.
  EXPECT_EQ(IgcExceptionQueueSize(), 1u);
  EXPECT_NE(out.find("Internal error: unknown exception!\n"), std::string::npos) << out;
  EXPECT_NE(out.find("IQA Failure at IqaRegression ("), std::string::npos) << out;
  EXPECT_NE(out.find("]: 0\n"), std::string::npos) << out;
}

TEST_F(IqaReportTest, FinalReportEmptiesBothQueuesAndCountsTheErrors) {
  IgcPostException(new IgcEx_LogicError(IgcHere, "first"));
  // A null entry is legal in the queue and counts as an error like any other.
  IgcPostException(nullptr);
  IgcPostWarning(new IgcEx_Unsupported(IgcHere, "just a warning"));
  testing::internal::CaptureStdout();
  bool failed = IqaFinalReport();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(failed);
  EXPECT_TRUE(IgcExceptionQueueEmpty());
  EXPECT_TRUE(IgcWarningQueueEmpty());
  // The two posted exceptions make up the count; the warning is printed but not counted.
  EXPECT_EQ(IqaFailureCount(), 2);
  EXPECT_NE(out.find("Unhandled exception: Internal Logic Error: first\n"), std::string::npos) << out;
  EXPECT_NE(out.find("IgcIdStr: class IgcEx_LogicError"), std::string::npos) << out;  // the full dump
  EXPECT_NE(out.find("Posted warning: Unsupported: just a warning\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\t2 #####Failures\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Passed"), std::string::npos);
}

TEST_F(IqaReportTest, FinalReportWithoutFailuresPasses) {
  // A warning alone must not fail the run, so the report returns false and prints "Passed".
  IgcPostWarning(new IgcEx_Unsupported(IgcHere, "warned"));
  testing::internal::CaptureStdout();
  bool failed = IqaFinalReport();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(failed);
  EXPECT_EQ(IqaFailureCount(), 0);
  EXPECT_NE(out.find("\t\t\tPassed\n"), std::string::npos) << out;
}

}  // namespace
