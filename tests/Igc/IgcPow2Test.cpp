/*
 * Checks that a power of two keeps its integer exponent and yields the matching double, negative
 * exponents included, and that each dump call writes one prefixed line.
 */
#include "Igc/IgcPow2.h"

#include <gtest/gtest.h>

#include <sstream>

TEST(IgcPow2Test, ExponentAndValue) {
  EXPECT_EQ(IgcPow2().exponent(), 0);
  EXPECT_EQ(IgcPow2().value(), 1.0);
  IgcPow2 a(-2);
  IgcPow2 b = a;
  EXPECT_EQ(b.exponent(), -2);
  EXPECT_EQ(b.value(), 0.25);
  EXPECT_EQ(IgcPow2::fromExponent(10).value(), 1024.0);
  EXPECT_TRUE(a == b);
}

TEST(IgcPow2Test, DumpLine) {
  std::ostringstream os, prefix;
  IgcDumpContext context{"Scale", 2, nullptr};
  IgcPow2Dump(os, context, IgcPow2(3));
  IgcPow2Dump(os, context, IgcPow2(-1));
  // The expected prefix comes from the same context, so its layout is not fixed here.
  IgcDumpPrefix(prefix, context);
  EXPECT_EQ(os.str(), prefix.str() + "Exponent: 3 Value: 8\n" + prefix.str() + "Exponent: -1 Value: 0.5\n");
}
