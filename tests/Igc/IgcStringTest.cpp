/*
 * Checks that the two duplicating helpers and the string class each keep text in storage of their
 * own, and that a null string stays distinct from an empty one. The helpers turn null into an
 * empty string, while the class keeps null through construction and assignment, orders it before
 * the empty text and dumps it as (null).
 */
#include "Igc/IgcString.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

TEST(IgcStringTest, DuplicatesAreIndependentCopiesAndNullGivesEmpty) {
  const char text[] = "Module not found";
  char* a = IgcStrDup(text);
  char* b = IgcStrDupMalloc(text);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, text);
  EXPECT_STREQ(a, text);
  EXPECT_STREQ(b, text);
  // Each copy is released the way it was allocated, delete[] for IgcStrDup and free for
  // IgcStrDupMalloc; swapping them would be undefined behaviour.
  delete[] a;
  std::free(b);

  char* emptyNew = IgcStrDup(nullptr);
  char* emptyMalloc = IgcStrDupMalloc(nullptr);
  EXPECT_STREQ(emptyNew, "");
  EXPECT_STREQ(emptyMalloc, "");
  delete[] emptyNew;
  std::free(emptyMalloc);
}

TEST(IgcStringTest, NullStaysNullAndCopiesOwnTheirText) {
  IgcString none;
  EXPECT_EQ(none.c_str(), nullptr);
  IgcString fromNull(static_cast<const char*>(nullptr));
  EXPECT_EQ(fromNull.c_str(), nullptr);

  char source[] = "abc";
  IgcString s(source);
  source[0] = 'x';  // the string holds its own copy
  EXPECT_STREQ(s.c_str(), "abc");

  IgcString copy(s);
  EXPECT_STREQ(copy.c_str(), "abc");
  EXPECT_NE(copy.c_str(), s.c_str());

  IgcString target("old");
  target = s;
  EXPECT_STREQ(target.c_str(), "abc");
  target = none;
  EXPECT_EQ(target.c_str(), nullptr);

  const char* before = s.c_str();
  s = s;  // same text: nothing happens
  // EXPECT_EQ on char pointers compares addresses, not characters, so the buffer itself must still
  // be the same one.
  EXPECT_EQ(s.c_str(), before);
}

TEST(IgcStringTest, ComparisonTreatsNullApart) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {nullptr, nullptr, 0}, {nullptr, "", -1}, {"", nullptr, 1}, {"a", "a", 0}, {"a", "b", -1}, {"b", "ab", 1},
  };
  for (const Case& c : cases) {
    IgcString a(c.a), b(c.b);
    int r = IgcString::compare(a, b);
    // Only the sign counts, so compare may return any magnitude: 7 becomes 1 - 0 = 1 and -7
    // becomes 0 - 1 = -1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null");
    EXPECT_EQ(a == b, c.sign == 0);
    EXPECT_EQ(a < b, c.sign < 0);
  }
}

TEST(IgcStringTest, DumpWritesOneLineWithPrefix) {
  std::ostringstream os;
  IgcStringDump(os, IgcDumpContext{"Name", 1, nullptr}, IgcString("Gaugeview"));
  IgcStringDump(os, IgcDumpContext{}, IgcString());
  std::ostringstream prefix;
  IgcDumpPrefix(prefix, IgcDumpContext{"Name", 1, nullptr});
  EXPECT_EQ(os.str(), prefix.str() + "Gaugeview\n(null)\n");
}
