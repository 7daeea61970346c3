#include "Igc/IgcLogRing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Igc/IgcException.h"
#include "Igc/IgcLogEvent.h"
#include "Platform/PlatThread.h"

namespace {

std::atomic<int> gDeleted{0};

// An event with one extra value, counting its deletions.
class CountedEvent : public IgcLogEvent {
 public:
  explicit CountedEvent(const char* text, int value = 0) : text_(text), value_(value) {}
  ~CountedEvent() override { gDeleted.fetch_add(1); }
  const char* text() const override { return text_; }
  void dumpArgs(std::ostream& os, IgcDumpContext context) const override {
    if (value_ == 0) return;
    IgcDumpPrefix(os, context);
    os << "value " << value_ << std::endl;
  }

 private:
  const char* text_;
  int value_;
};

std::string ringDump() {
  std::ostringstream os;
  IgcLogRing::dump(os);
  return os.str();
}

std::string threadTag() { return " [Thread " + std::to_string(Plat::currentThreadId()) + "]\n"; }

class IgcLogRingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IgcLogRing::clear();
    IgcLogSetCapacity(3);
    IgcLogSetLevel(5);
    gDeleted = 0;
  }
  void TearDown() override {
    IgcLogRing::clear();
    IgcLogSetCapacity(10000);
    IgcLogSetFlushThreshold(0);
    IgcLogSetDumpAtRelease(false);
    IgcLogSetLevel(0);
  }
};

// Declared before the tests that change it: the ring keeps 10000 entries
// unless a setting says otherwise.
TEST(IgcLogSettings, TheRingCapacityIsTenThousandByDefault) { EXPECT_EQ(IgcLogCapacity(), 10000); }

}  // namespace

TEST_F(IgcLogRingTest, KeepsTheNewestAndDeletesTheOverwritten) {
  const char* names[] = {"a", "b", "c", "d"};
  for (int i = 0; i < 4; ++i) IgcLogEvent::post(new CountedEvent(names[i]), IgcNewWhere("r.cpp", i), 1);
  EXPECT_EQ(gDeleted, 1);  // a
  EXPECT_EQ(ringDump(), "Log-1: b: r.cpp (1)" + threadTag() + "Log-1: c: r.cpp (2)" + threadTag() +
                            "Log-1: d: r.cpp (3)" + threadTag());
  IgcLogRing::clear();
  EXPECT_EQ(gDeleted, 4);
}

TEST_F(IgcLogRingTest, EmptyAndClearedRingsDumpNothingAndARingIsBuiltAgain) {
  EXPECT_EQ(ringDump(), "");
  IgcLogEvent::post(new CountedEvent("one"), IgcNewWhere("r.cpp", 1), 1);
  IgcLogRing::clear();
  EXPECT_EQ(ringDump(), "");
  // The next post builds the ring again, with the capacity set now.
  IgcLogSetCapacity(1);
  IgcLogEvent::post(new CountedEvent("two"), IgcNewWhere("r.cpp", 2), 1);
  IgcLogEvent::post(new CountedEvent("three"), IgcNewWhere("r.cpp", 3), 1);
  EXPECT_EQ(ringDump(), "Log-1: three: r.cpp (3)" + threadTag());
}

TEST_F(IgcLogRingTest, EventLinesCarryLevelTextLocationAndExtraLines) {
  IgcLogString_::post("opened", IgcNewWhere("file.cpp", 77), 2);
  IgcLogEvent::post(new CountedEvent("args", 9), IgcNewWhere("g.cpp", 8), 0);
  EXPECT_EQ(ringDump(), "Log-2: opened: file.cpp (77)" + threadTag() + "Log-0: args: g.cpp (8)" + threadTag() +
                            "Log-0:     args: value 9\n");
  EXPECT_STREQ(IgcLogLevelName(0), "Log-0");
  EXPECT_STREQ(IgcLogLevelName(5), "Log-5");
}

// The event owns its text: the producer's buffer may go away.
TEST_F(IgcLogRingTest, StringEventKeepsItsOwnCopyOfTheText) {
  {
    std::string text = "temporary text";
    IgcLogString_::post(text.c_str(), IgcNewWhere("t.cpp", 1), 1);
    text.assign(text.size(), 'x');
  }
  EXPECT_EQ(ringDump(), "Log-1: temporary text: t.cpp (1)" + threadTag());
}

TEST_F(IgcLogRingTest, StaleCachedLevelLetsOnlyWantedEventsThrough) {
  IgcLogSetLevel(1);
  IgcLogCachedLevel = 1000;  // the producer decided on a stale value
  IgcLogEvent::post(new CountedEvent("unwanted"), IgcNewWhere("s.cpp", 1), 2);
  EXPECT_EQ(gDeleted, 1);
  EXPECT_EQ(IgcLogCachedLevel.load(), 1);
  IgcLogCachedLevel = 1000;
  IgcLogEvent::post(new CountedEvent("wanted"), IgcNewWhere("s.cpp", 2), 1);
  // With a current cached level every event that reaches the post is kept.
  IgcLogEvent::post(new CountedEvent("direct"), IgcNewWhere("s.cpp", 3), 4);
  EXPECT_EQ(ringDump(), "Log-1: wanted: s.cpp (2)" + threadTag() + "Log-4: direct: s.cpp (3)" + threadTag());
}

TEST_F(IgcLogRingTest, InitIsPostedAtLevelOneWhenTheCachedLevelIsAboveZero) {
  IgcLogSetLevel(1);
  IgcLogCachedLevel = 1000;
  IgcLogInit();
  std::string dump = ringDump();
  EXPECT_EQ(dump.rfind("Log-1: Init: ", 0), 0u) << dump;
  EXPECT_EQ(dump.rfind("Log-1: Init: IgcLogEvent (", 0), 0u) << dump;

  IgcLogRing::clear();
  IgcLogSetLevel(0);  // cached 0: nothing is built
  IgcLogInit();
  EXPECT_EQ(ringDump(), "");

  // The defaults: the first post refreshes the cached level to 0 and keeps nothing.
  IgcLogCachedLevel = 1000;
  IgcLogInit();
  EXPECT_EQ(ringDump(), "");
  EXPECT_EQ(IgcLogCachedLevel.load(), 0);
  EXPECT_FALSE(IgcLogWants(1));
}

TEST_F(IgcLogRingTest, PostPastTheFlushThresholdDumpsToTheConsoleAndClears) {
  IgcLogSetCapacity(10);
  IgcLogSetFlushThreshold(2);
  testing::internal::CaptureStdout();
  IgcLogEvent::post(new CountedEvent("e1"), IgcNewWhere("f.cpp", 1), 1);
  IgcLogEvent::post(new CountedEvent("e2"), IgcNewWhere("f.cpp", 2), 1);
  EXPECT_EQ(gDeleted, 0);
  IgcLogEvent::post(new CountedEvent("e3"), IgcNewWhere("f.cpp", 3), 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Log-1: e1: f.cpp (1)" + threadTag() + "Log-1: e2: f.cpp (2)" + threadTag() + "Log-1: e3: f.cpp (3)" +
                     threadTag());
  EXPECT_EQ(gDeleted, 3);
  EXPECT_EQ(ringDump(), "");
}

// A flush from a post on one thread, then dumps to the console on another, in
// one process: both take the ring's mutex before the console lock, so the
// thread sanitizer sees one lock order (a dump taking the console lock first
// shows as a lock-order inversion here; one after the other, so that such a
// dump cannot deadlock the test).
TEST_F(IgcLogRingTest, FlushFromAPostAndDumpToTheConsoleInOneProcess) {
  IgcLogSetCapacity(10);
  IgcLogSetFlushThreshold(2);
  testing::internal::CaptureStdout();
  std::thread poster([] {
    for (int i = 0; i < 300; ++i) IgcLogEvent::post(new CountedEvent("p"), IgcNewWhere("f.cpp", i), 1);
  });
  poster.join();
  for (int i = 0; i < 3; ++i) IgcLogRing::dumpToConsole();
  IgcLogEvent::post(new CountedEvent("last"), IgcNewWhere("f.cpp", 1), 1);
  IgcLogRing::dumpToConsole();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Log-1: last: f.cpp (1)"), std::string::npos);
  EXPECT_EQ(gDeleted, 300);  // flushed three at a time; "last" stays in the ring
}

TEST_F(IgcLogRingTest, ReleaseDumpsWhenSwitchedOnAndClears) {
  IgcLogString_::post("kept", IgcNewWhere("l.cpp", 4), 1);
  testing::internal::CaptureStdout();
  IgcLogRelease();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(ringDump(), "");

  IgcLogString_::post("shown", IgcNewWhere("l.cpp", 5), 1);
  IgcLogSetDumpAtRelease(true);
  testing::internal::CaptureStdout();
  IgcLogRelease();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Log-1: shown: l.cpp (5)" + threadTag());
  EXPECT_EQ(ringDump(), "");
}

TEST_F(IgcLogRingTest, ConcurrentPostsLevelChangesAndDumps) {
  IgcLogSetCapacity(100);
  const int perThread = 2000;
  std::atomic<bool> done{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < 8; ++t)
    posters.emplace_back([t] {
      for (int i = 0; i < perThread; ++i) {
        if (t % 2)
          IgcLogEvent::post(new CountedEvent("c"), IgcHere, 1);
        else if (IgcLogWants(1))
          IgcLogString_::post("s", IgcHere, 1);
      }
    });
  std::thread reader([&] {
    while (!done.load()) {
      std::ostringstream os;
      IgcLogRing::dump(os);
      IgcLogSetLevel(IgcLogLevel() == 5 ? 4 : 5);
      IgcLogRefreshLevel();
    }
  });
  for (auto& t : posters) t.join();
  done = true;
  reader.join();
  std::string dump = ringDump();
  int lines = 0;
  for (char c : dump) lines += c == '\n';
  EXPECT_EQ(lines, 100);
  IgcLogRing::clear();
  EXPECT_EQ(gDeleted.load(), 4 * perThread);
}
