/*
 * Checks how an error code becomes text: socket codes have fixed texts, many lower codes take the
 * system's errno text, and a code without either gets a fallback text and posts an exception. An
 * object keeps its text after the first request, so it posts at most once. The fixture empties the
 * exception queue before and after each test, because the tests count its entries.
 */
#include "Igc/IgcSysErrno.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "Platform/PlatError.h"

namespace {

constexpr const char* kUnrecognized = "(unrecognized system error number)";

class IgcSysErrnoTest : public ::testing::Test {
 protected:
  void SetUp() override { IgcClearExceptionQueue(); }
  void TearDown() override { IgcClearExceptionQueue(); }
};

}  // namespace

TEST_F(IgcSysErrnoTest, SocketTable) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {10004, "Interrupted function call."},
      {10024, "Too many open files."},
      {10047, "Address family not supported by protocol family."},
      {10055, "No buffer space available"},
      {10060, "Connection timed out"},
      {10064, "Host is down"},
      {10065, "No route to host."},
      {10067, "Too many processes"},
      {11001, "Host not found"},
  };
  for (const Case& c : cases) EXPECT_STREQ(IgcSysErrno(c.code).text(), c.text) << c.code;
  EXPECT_TRUE(IgcExceptionQueueEmpty());
}

// Codes without a text give the fixed text and post one IgcEx_UnrecognizedSysErrno.
// There is no network message library here, so 2100-2999 have no text either.
TEST_F(IgcSysErrnoTest, UnrecognizedCodesPostOneEntryEach) {
  // 10059 lies between the listed codes 10055 and 10060, so falling inside the socket range is not
  // enough to have a text.
  const int codes[] = {10001, 10059, 12000, 2100, 2999, 9999, -1};
  for (int code : codes) {
    IgcSysErrno e(code);
    EXPECT_STREQ(e.text(), kUnrecognized) << code;
    EXPECT_STREQ(e.text(), kUnrecognized) << code;  // kept: no second entry
    ASSERT_EQ(IgcExceptionQueueSize(), 1u) << code;
    // Popping empties the queue again, which the size check for the next code relies on.
    IgcExceptionPtr posted = IgcPopException();
    auto* u = dynamic_cast<IgcEx_UnrecognizedSysErrno*>(posted.get());
    ASSERT_NE(u, nullptr) << code;
    EXPECT_EQ(u->code(), code);
    EXPECT_EQ(std::string(u->description()), "Unrecognized system error number: " + std::to_string(code));
    EXPECT_STREQ(u->where()->file(), "IgcException");
  }
}

TEST_F(IgcSysErrnoTest, SystemTextsForCodesBelow10000) {
  struct Case {
    int code;
    int err;
  } cases[] = {{2, ENOENT}, {3, ENOTDIR}, {5, EACCES}, {32, EBUSY}, {80, EEXIST}, {112, ENOSPC}, {995, ECANCELED}};
  // The expected text comes from strerror, so the test follows the platform's wording. Code 126 is
  // checked against a fixed text instead.
  for (const Case& c : cases) EXPECT_STREQ(IgcSysErrno(c.code).text(), std::strerror(c.err)) << c.code;
  EXPECT_STREQ(IgcSysErrno(126).text(), "The specified module could not be found.");
  EXPECT_TRUE(IgcExceptionQueueEmpty());
}

TEST_F(IgcSysErrnoTest, LastErrorAndErrnoWithoutWin32Code) {
  // This runs the table above backwards: ENOENT is captured and comes back as code 2.
  Plat::captureErrno(ENOENT);
  EXPECT_EQ(IgcSysErrno::last().code(), 2);
  // The code chosen for EDOM is not assumed; it only has to match what last() reports.
  int code = Plat::captureErrno(EDOM);  // no Win32 counterpart: keeps the errno's own text
  IgcSysErrno e = IgcSysErrno::last();
  EXPECT_EQ(e.code(), code);
  EXPECT_STREQ(e.text(), std::strerror(EDOM));
  EXPECT_TRUE(IgcExceptionQueueEmpty());
}

TEST_F(IgcSysErrnoTest, CopyTakesTheCodeAndBuildsItsOwnText) {
  IgcSysErrno a(10055);
  const char* t = a.text();
  IgcSysErrno b(a);
  EXPECT_EQ(b.code(), 10055);
  EXPECT_STREQ(b.text(), t);
  // Equal text at a different address: the copy must not share the buffer of the object it came
  // from.
  EXPECT_NE(b.text(), t);
  IgcSysErrno c(2);
  // Makes c hold the text for code 2 first, so the last check fails if assignment keeps the old
  // text along with the new code.
  c.text();
  c = a;
  EXPECT_EQ(c.code(), 10055);
  EXPECT_STREQ(c.text(), "No buffer space available");
}

TEST_F(IgcSysErrnoTest, ConcurrentFirstRequestsBuildOnce) {
  for (int round = 0; round < 20; ++round) {
    // Only the first request on an object can race, so each round needs a new one.
    IgcSysErrno e(10001);
    std::vector<const char*> seen(8);
    std::vector<std::thread> threads;
    // Each thread writes just its own element, so the vector needs no lock, and i is captured by
    // value because the loop goes on changing it. The results are read after the joins.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = e.text(); });
    for (auto& t : threads) t.join();
    for (const char* s : seen) EXPECT_EQ(s, seen[0]);
    // A second build would have posted a second entry.
    EXPECT_EQ(IgcExceptionQueueSize(), 1u);
    IgcClearExceptionQueue();
  }
}
