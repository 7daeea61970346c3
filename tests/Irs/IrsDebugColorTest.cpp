// Debug colours: the sorted registry, the pixel value they carry, the
// similarity and duplicate-name report, and unlinking.

#include "Irs/IrsDebugColor.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Irs;

namespace {

// Copies the names into strings, so a list taken earlier can still be compared after the colours
// it names are destroyed.
std::vector<std::string> names() {
  std::vector<std::string> out;
  for (const IrsDebugColor& c : IrsDebugColor::registry()) out.push_back(c.name());
  return out;
}

// What checkUnique writes to the console.
std::string report(const IrsDebugColor& c) {
  std::ostringstream captured;
  // The old buffer has to be put back before captured is destroyed, or std::cout would keep a
  // pointer to a dead buffer.
  std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
  const bool result = c.checkUnique();
  std::cout.rdbuf(old);
  // The result is true even for colours that are reported, so the captured text is the only sign
  // of a finding.
  EXPECT_TRUE(result);
  return captured.str();
}

}  // namespace

TEST(IrsDebugColor, RegistryIsSortedByName) {
  // Colours may already be registered when the test starts, so the expectation is built by adding
  // to this list.
  const std::vector<std::string> before = names();
  {
    IrsDebugColor b("b", 1, 2, 3), a("a", 4, 5, 6), c("c", 7, 8, 9), ab("ab", 0, 0, 0), a2("a", 9, 9, 9);
    std::vector<std::string> expected = before;
    for (const char* n : {"a", "a", "ab", "b", "c"}) expected.push_back(n);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(), expected);
    // The later colour of one name goes first.
    for (const IrsDebugColor& x : IrsDebugColor::registry())
      if (std::string(x.name()) == "a") {
        EXPECT_EQ(&x, &a2);
        break;
      }
    // Unsigned bytes: a high byte sorts after ASCII.
    IrsDebugColor high("\xc3\xa9", 0, 0, 0);
    EXPECT_EQ(names().back(), "\xc3\xa9");
  }
  EXPECT_EQ(names(), before);  // each unlinked itself
}

TEST(IrsDebugColor, CarriesAnOpaqueRgbValue) {
  IrsDebugColor c("Affine Op tile prefill", 100, 0, 200);
  EXPECT_EQ(c.pixelType(), IrsPixelType(RGB));
  EXPECT_EQ(static_cast<const IrsPixelValue&>(c), IrsPixelValue(RGB, 100, 0, 200, 0, 0));
  EXPECT_EQ(c.matteSamples().bytes()[0], 255);
  EXPECT_EQ(c.colorSamples().bytes()[2], 200);
  // The name is a copy.
  std::string name = "temporary";
  auto d = std::make_unique<IrsDebugColor>(name.c_str(), 1, 1, 1);
  // The new text has the same nine characters' length, so it fits the string's existing storage; a
  // colour that had kept the pointer would show it.
  name = "changed!!";
  EXPECT_STREQ(d->name(), "temporary");
}

TEST(IrsDebugColor, ReportsSimilarColoursAndSharedNames) {
  const std::string rule(74, '#');
  // Worked distances: (10,10,10) to (20,15,12) is 2 + 20 + 20 = 42, no warning; to (19,14,12) it
  // is 2 + 16 + 18 = 36, a warning. Red alone off by 20 gives exactly 40, which is still allowed,
  // and off by 19 gives 38.
  struct Case {
    int r1, g1, b1, r2, g2, b2;
    bool warn;  // distance |db| + 4 |dg| + 2 |dr| below 40
  } cases[] = {{0, 255, 100, 0, 255, 0, false}, {10, 10, 10, 20, 15, 12, false}, {10, 10, 10, 19, 14, 12, true},
               {50, 50, 50, 50, 50, 50, true},  {10, 10, 10, 30, 10, 10, false}, {10, 10, 10, 29, 10, 10, true}};
  for (const Case& c : cases) {
    // Both colours live for one round only, so each pair is unlinked before the next is
    // registered.
    IrsDebugColor x("Test colour X", uint8_t(c.r1), uint8_t(c.g1), uint8_t(c.b1));
    IrsDebugColor y("Test colour Y", uint8_t(c.r2), uint8_t(c.g2), uint8_t(c.b2));
    std::string expected;
    if (c.warn)
      expected = rule + "\nThe debug color 'Test colour X' (" + std::to_string(c.r1) + "," + std::to_string(c.g1) + "," +
                 std::to_string(c.b1) + ") is too similar to the debug color 'Test colour Y' (" + std::to_string(c.r2) +
                 "," + std::to_string(c.g2) + "," + std::to_string(c.b2) + ")\nPlease change the color and try again\n" +
                 rule + "\n";
    EXPECT_EQ(report(x), expected) << c.r2 << "," << c.g2 << "," << c.b2;
  }
  // Black and white are far apart, so the shared name is the only thing to report.
  IrsDebugColor p("Twin", 0, 0, 0), q("Twin", 255, 255, 255);
  EXPECT_EQ(report(p), "There are two debug colors with the name 'Twin'\n");
}

// The engine's seven placeholder colours tell apart from each other.
TEST(IrsDebugColor, EngineColoursAreDistinct) {
  // The whole array is registered at once, so each colour is checked against the other six. The
  // closest pair is (0,255,100) and (0,255,0), at distance 100.
  IrsDebugColor colours[] = {{"Zombie-state tile", 0, 255, 100},          {"Failed-state tile", 0, 204, 153},
                             {"Primary tile outline", 60, 150, 80},       {"Non-primary tile outline", 255, 30, 90},
                             {"Unspecified tile pixels", 186, 112, 119},  {"Undefined RasSupplier pixels", 0, 255, 0},
                             {"Affine Op tile prefill", 100, 0, 200}};
  for (const IrsDebugColor& c : colours) EXPECT_EQ(report(c), "") << c.name();
}
