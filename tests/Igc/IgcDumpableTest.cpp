/*
 * Checks the line prefix and the one-line value writers of the dump helpers by comparing their
 * whole output, and counts stream flushes through a custom buffer.
 */
#include "Igc/IgcDumpable.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

TEST(IgcDumpable, PrefixForms) {
  // A null label or title is left out together with its colon, and each indent level adds four
  // spaces. The last case is "Log-2: ", four spaces, then "text: ".
  struct Case {
    IgcDumpContext context;
    const char* prefix;
  } cases[] = {
      {{nullptr, 0, nullptr}, ""},
      {{"L", 0, nullptr}, "L: "},
      {{nullptr, 2, nullptr}, "        "},
      {{nullptr, 0, "T"}, "T: "},
      {{"Log-2", 1, "text"}, "Log-2:     text: "},
  };
  for (const Case& c : cases) {
    std::ostringstream os;
    IgcDumpPrefix(os, c.context);
    EXPECT_EQ(os.str(), c.prefix);
  }
}

TEST(IgcDumpable, OneLineHelpersWritePrefixValueAndNewline) {
  IgcDumpContext context{"bag", 1, "item"};
  std::ostringstream os;
  IgcDumpChar(os, context, 'x');
  IgcDumpInt(os, context, -42);
  IgcDumpDouble(os, context, 0.25);
  EXPECT_EQ(os.str(), "bag:     item: x\nbag:     item: -42\nbag:     item: 0.25\n");
}

TEST(IgcDumpable, HelpersFlushTheStream) {
  struct Counting : std::stringbuf {
    int syncs = 0;
    // Flushing an ostream calls sync on its buffer, so the counter shows one flush for each helper
    // call.
    int sync() override {
      ++syncs;
      return 0;
    }
  } counting;
  std::ostream os(&counting);
  IgcDumpInt(os, {}, 1);
  IgcDumpChar(os, {}, 'c');
  IgcDumpDouble(os, {}, 2.0);
  EXPECT_EQ(counting.syncs, 3);
  EXPECT_EQ(counting.str(), "1\nc\n2\n");
}
