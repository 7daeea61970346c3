/*
 * Checks stack traces, symbol lookup and error texts against functions whose names are known in
 * advance. One test takes a real trace through a helper, another feeds a hand-made frame array to
 * the printer, and the rest look up single addresses or error numbers in buffers of chosen sizes.
 * Conditions that end the process run as death tests, in a child whose standard error is matched
 * against a pattern.
 */
#include "Igc/IgcStackTrace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Igc/IgcException.h"
#include "Igc/IgcUnrecoverable.h"

namespace IgcMemLeak {
__attribute__((noinline)) void Add(int* p) {
  *p += 1;
  asm volatile("" ::: "memory");
}
}  // namespace IgcMemLeak

__attribute__((noinline)) void knownTraceFunction(std::ostream* os, int indent) {
  IgcStackTrace(*os, indent);
  // Work after the call keeps it from becoming a tail call, which would take this function's frame
  // off the stack before the trace is made.
  asm volatile("" ::: "memory");
}

namespace {

__attribute__((noinline)) int localHelper(int x) {
  asm volatile("" ::: "memory");
  return x * 3 + 1;
}

std::string symbolOf(const void* address) {
  char buf[1024];
  IgcStackSymbol(address, buf, sizeof buf);
  return buf;
}

// A text ending in two newlines gives one empty last element, as getline returns the empty line
// but nothing after the final newline.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream is(text);
  for (std::string line; std::getline(is, line);) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(IgcStackTraceTest, TraceNamesTheCallerOutermostFirst) {
  std::ostringstream os;
  knownTraceFunction(&os, 4);
  std::string trace = os.str();
  ASSERT_GE(trace.size(), 2u);
  EXPECT_EQ(trace.substr(trace.size() - 2), "\n\n");  // ends with an empty line
  std::vector<std::string> lines = linesOf(trace);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.back(), "");
  lines.pop_back();
  EXPECT_LE(lines.size(), static_cast<std::size_t>(IgcStackTraceFrames));
  int known = -1, body = -1, walk = -1;
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    EXPECT_EQ(lines[i].compare(0, 4, "    "), 0) << lines[i];
    if (lines[i].find("knownTraceFunction(std::ostream*, int)") != std::string::npos) known = i;
    if (lines[i].find("IgcStackTraceTest_TraceNamesTheCallerOutermostFirst_Test::TestBody()") != std::string::npos)
      body = i;
    if (lines[i].find("IgcStackWalk(void**, int)") != std::string::npos) walk = i;
  }
  ASSERT_GE(known, 0) << trace;
  ASSERT_GE(body, 0) << trace;
  EXPECT_LT(body, known);                                        // the caller is printed before the callee
  EXPECT_EQ(walk, static_cast<int>(lines.size()) - 1) << trace;  // the innermost frame last
}

TEST(IgcStackTraceTest, SymbolsOfExportedAndLocalFunctions) {
  EXPECT_EQ(symbolOf(reinterpret_cast<const void*>(&knownTraceFunction)), "knownTraceFunction(std::ostream*, int)");
  // A function with internal linkage, from the file's own symbol table.
  const char* inside = reinterpret_cast<const char*>(&localHelper) + 1;
  // The address lies one byte past the function's start, so the lookup has to match a range and
  // not just an entry address.
  EXPECT_EQ(symbolOf(inside), "(anonymous namespace)::localHelper(int)");
  EXPECT_EQ(localHelper(1), 4);

  char small[8];
  IgcStackSymbol(reinterpret_cast<const void*>(&knownTraceFunction), small, sizeof small);
  EXPECT_STREQ(small, "knownTr");  // truncated, terminated
}

TEST(IgcStackTraceTest, FailedLookupGivesTheErrorText) {
  char buf[256];
  char text[200];
  // The expected text comes from the same error source, so the comparison does not depend on its
  // wording.
  IgcErrorText(487, text, sizeof text);
  IgcStackSymbol(reinterpret_cast<const void*>(0x10), buf, sizeof buf);
  EXPECT_EQ(std::string(buf), std::string("GetSymFromAddr Error: ") + text);
  // Just enough room: 22 characters of prefix and 10 more.
  char tight[32];
  IgcStackSymbol(reinterpret_cast<const void*>(0x10), tight, sizeof tight);
  EXPECT_EQ(std::strncmp(tight, "GetSymFromAddr Error: ", 22), 0);
  // 22 characters of prefix, 9 of error text and the terminator fill the 32 bytes; the next test
  // takes one byte less and the lookup ends the process.
  EXPECT_EQ(std::strlen(tight), 31u);
}

TEST(IgcStackTraceTest, FailedLookupIntoATooSmallBufferIsUnrecoverable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Death tests match standard error only, so the child sends cout there first.
  EXPECT_DEATH(
      {
        std::cout.rdbuf(std::cerr.rdbuf());
        IgcSetDumpQueuesOnUnrecoverable(false);
        char buf[31];
        IgcStackSymbol(reinterpret_cast<const void*>(0x10), buf, sizeof buf);
      },
      "Unrecoverable condition at IgcStackTrace");
}

// The fatal handler prints this trace through its hook.
TEST(IgcStackTraceTest, FatalHandlerPrintsTheTrace) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern lets any number of indented frames stand between, but wants the test body before
  // IgcUnrecoverable, that is, the outer caller first.
  EXPECT_DEATH(
      {
        std::cout.rdbuf(std::cerr.rdbuf());
        IgcSetDumpQueuesOnUnrecoverable(false);
        IgcSetUnrecoverableTraceHook(IgcStackTrace);
        IgcSetTraceOnUnrecoverable(true);
        IgcUnrecoverable(IgcNewWhere("fatal.cpp", 7));
      },
      "Unrecoverable condition at fatal.cpp \\(7\\)\n(        [^\n]*\n)*        "
      "IgcStackTraceTest_FatalHandlerPrintsTheTrace_Test::TestBody\\(\\)\n(        [^\n]*\n)*        "
      "IgcUnrecoverable\\(IgcWhere\\*\\)\n");
}

TEST(IgcStackTraceTest, ErrorTexts) {
  char buf[128];
  IgcErrorText(99999, buf, sizeof buf);
  EXPECT_STREQ(buf, "[FormatMessage returned NULL for error 99999]");
  IgcErrorText(126, buf, sizeof buf);
  EXPECT_STREQ(buf, "The specified module could not be found.");
  IgcErrorText(126, buf, 5);
  EXPECT_STREQ(buf, "The ");
}

// Zero entries are skipped and the walk stops after the leak tracker's frame.
TEST(IgcStackTraceTest, PrintSkipsZerosAndStopsAtTheMarker) {
  int n = 0;
  IgcMemLeak::Add(&n);
  auto after = [](auto* f) { return const_cast<char*>(reinterpret_cast<const char*>(f)) + 1; };
  // Index 0 is the innermost frame and printing runs from the last index down: knownTraceFunction,
  // a skipped zero, then Add, where it stops, so localHelper is not printed.
  void* frames[] = {after(&localHelper), nullptr, after(&IgcMemLeak::Add), nullptr, after(&knownTraceFunction)};
  std::ostringstream os;
  IgcStackPrint(os, frames, 5, 2);
  EXPECT_EQ(os.str(), "  knownTraceFunction(std::ostream*, int)\n  IgcMemLeak::Add(int*)\n\n");
}
