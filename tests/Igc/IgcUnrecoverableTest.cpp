/*
 * Pins down what the fatal handler prints and how it ends the process: the location, then an
 * optional trace, then the exception and warning queues, followed by SIGABRT or exit code 1. Each
 * fatal call runs in a death-test child whose stderr is matched against a pattern. Settings
 * changed and exceptions posted there vanish with the child, so the parent process keeps its
 * defaults.
 */
#include "Igc/IgcUnrecoverable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"

namespace {

// The handler writes to the console stream; death tests read the child's stderr.
void consoleToStderr() {
  // Both buffers are emptied before the descriptor changes; text still waiting in them would
  // otherwise land in stderr ahead of the handler's output and upset the patterns anchored with
  // "^".
  std::cout.flush();
  std::fflush(stdout);
  dup2(STDERR_FILENO, STDOUT_FILENO);
}

void postOneOfEach() {
  IgcPostException(new IgcException(IgcNewWhere("err.cpp", 5), "queued error"));
  IgcPostWarning(new IgcException(IgcNewWhere("warn.cpp", 6), "queued warning"));
}

// The handler supplies the indent; the trace test expects it to be 8 spaces.
void twoFrames(std::ostream& os, int indent) {
  os << std::string(indent, ' ') << "frame 0" << std::endl;
  os << std::string(indent, ' ') << "frame 1" << std::endl;
}

class IgcUnrecoverableDeathTest : public ::testing::Test {
 protected:
  // In this style the child re-executes the test binary instead of continuing from a bare fork, so
  // it does not inherit the state of tests run earlier.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

}  // namespace

// Holds in any test order, because the other tests here change these settings inside child
// processes.
TEST(IgcUnrecoverable, DefaultSettings) {
  EXPECT_FALSE(IgcTraceOnUnrecoverable());
  EXPECT_TRUE(IgcDumpQueuesOnUnrecoverable());
  EXPECT_FALSE(IgcExitOnUnrecoverable());
}

TEST_F(IgcUnrecoverableDeathTest, AbortsAfterPrintingTheLocationAndBothQueues) {
  EXPECT_EXIT(
      {
        consoleToStderr();
        postOneOfEach();
        IgcUnrecoverable(IgcNewWhere("fatal.cpp", 12));
      },
      ::testing::KilledBySignal(SIGABRT),
      "^Unrecoverable condition at fatal\\.cpp \\(12\\)\n"
      "Ex Queue: Global Exception 0\nEx Queue: queued error\nEx Queue: err\\.cpp \\(5\\)\n.*"
      "Ex Warning Queue: Global Exception 0\nEx Warning Queue: queued warning\n");
}

TEST_F(IgcUnrecoverableDeathTest, ExitsWithOneWhenSet) {
  // Queue printing is on by default, yet the closing "$" allows nothing after the location: empty
  // queues print no heading.
  EXPECT_EXIT(
      {
        consoleToStderr();
        IgcSetExitOnUnrecoverable(true);
        IgcUnrecoverable(IgcStaticNowhere());
      },
      ::testing::ExitedWithCode(1), "^Unrecoverable condition at \\(StaticNowhere, no filename\\) \\(0\\)\n$");
}

TEST_F(IgcUnrecoverableDeathTest, QueuesStayUnprintedWhenSwitchedOff) {
  // The absent "Global Exception" heading shows that both queues were skipped, though each holds
  // an entry.
  EXPECT_EXIT(
      {
        consoleToStderr();
        postOneOfEach();
        IgcSetDumpQueuesOnUnrecoverable(false);
        IgcUnrecoverable(IgcNewWhere("fatal.cpp", 13));
      },
      ::testing::KilledBySignal(SIGABRT),
      ::testing::AllOf(::testing::HasSubstr("Unrecoverable condition at fatal.cpp (13)\n"),
                       ::testing::Not(::testing::HasSubstr("Global Exception"))));
}

TEST_F(IgcUnrecoverableDeathTest, TraceComesBetweenLocationAndQueues) {
  EXPECT_EXIT(
      {
        consoleToStderr();
        postOneOfEach();
        IgcSetUnrecoverableTraceHook(twoFrames);
        IgcSetTraceOnUnrecoverable(true);
        IgcUnrecoverable(IgcNewWhere("fatal.cpp", 14));
      },
      ::testing::KilledBySignal(SIGABRT),
      "^Unrecoverable condition at fatal\\.cpp \\(14\\)\n        frame 0\n        frame 1\nEx Queue: Global Exception "
      "0\n");
}

TEST_F(IgcUnrecoverableDeathTest, TraceIsSkippedWithoutAPrinterAndWhenOff) {
  EXPECT_EXIT(
      {
        consoleToStderr();
        IgcSetTraceOnUnrecoverable(true);
        IgcUnrecoverable(IgcNewWhere("fatal.cpp", 15));
      },
      ::testing::KilledBySignal(SIGABRT), "^Unrecoverable condition at fatal\\.cpp \\(15\\)\n$");
  // The reverse case: a printer is set but tracing is left at its default, off. The setting made
  // by the first child does not reach this one.
  EXPECT_EXIT(
      {
        consoleToStderr();
        IgcSetUnrecoverableTraceHook(twoFrames);
        IgcUnrecoverable(IgcNewWhere("fatal.cpp", 16));
      },
      ::testing::KilledBySignal(SIGABRT), "^Unrecoverable condition at fatal\\.cpp \\(16\\)\n$");
}
