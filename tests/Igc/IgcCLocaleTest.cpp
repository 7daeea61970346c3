#include "Igc/IgcCLocale.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

class IgcCLocaleTest : public ::testing::Test {
 protected:
  void TearDown() override { IgcCLocaleReset_(); }
};

template <class Ex>
void expectInitRaises(const char* decimalPoint) {
  IgcCLocaleReset_();
  try {
    IgcCLocaleInitFrom_(decimalPoint);
    ADD_FAILURE() << "no raise";
  } catch (IgcException* e) {
    IgcExceptionPtr hold(e);
    EXPECT_NE(dynamic_cast<Ex*>(e), nullptr) << e->description();
    EXPECT_STREQ(e->where()->file(), "IgcCLocaleNumeric");
  }
  // '.' is kept and later calls do not raise.
  EXPECT_EQ(IgcCLocaleDecimalPoint(), '.');
  IgcCLocaleInit();
}

}  // namespace

TEST_F(IgcCLocaleTest, RuntimeDecimalPointOfTheCLocale) { EXPECT_EQ(IgcCLocaleDecimalPoint(), '.'); }

TEST_F(IgcCLocaleTest, FailuresKeepThePointAndRaiseOnce) {
  expectInitRaises<IgcEx_CLocaleCantDetermine>(nullptr);
  expectInitRaises<IgcEx_CLocaleUnsupportedDecPt>("\xd9\xab");
  EXPECT_STREQ(IgcEx_CLocaleCantDetermine(IgcStaticNowhere()).description(), "Can't determine decimal point character");
  EXPECT_STREQ(IgcEx_CLocaleUnsupportedDecPt(IgcStaticNowhere()).description(),
               "Decimal points of more than one byte are not supported");
}

TEST_F(IgcCLocaleTest, ConversionsUnderACommaLocale) {
  IgcCLocaleInitFrom_(",");
  char out[32];
  IgcCLocaleToLocale("-1.5e3 .25", out, sizeof out);
  EXPECT_STREQ(out, "-1,5e3 ,25");
  IgcCLocaleToLocale("123456789", out, 5);  // truncated, terminated
  EXPECT_STREQ(out, "1234");
}

TEST_F(IgcCLocaleTest, SprintfWritesAPoint) {
  char out[IgcCLocaleSprintfSize];
  IgcCLocaleSprintf(out, 3.25, "%f");
  EXPECT_STREQ(out, "3.250000");
  IgcCLocaleSprintf(out, -0.5, "%.3g");
  EXPECT_STREQ(out, "-0.5");
  // A runtime that printed ',' has it turned back into '.': a comma locale
  // is simulated by taking ',' as its point while the C runtime prints '.'.
  IgcCLocaleInitFrom_(",");
  IgcCLocaleSprintf(out, 1.0, "%.1f,");
  EXPECT_STREQ(out, "1.0.");
}

// "%f" of a huge value would need 300 digits: a clean raise, not a stack overflow.
TEST_F(IgcCLocaleTest, TooLongTextRaisesOverflow) {
  char out[IgcCLocaleSprintfSize];
  struct Case {
    double value;
    const char* format;
  } cases[] = {{1e300, "%f"}, {-1e45, "%f"}, {1.0, "%.60f"}};
  for (const Case& c : cases) {
    out[0] = 'x';
    try {
      IgcCLocaleSprintf(out, c.value, c.format);
      ADD_FAILURE() << c.format << " of " << c.value;
    } catch (IgcException* e) {
      IgcExceptionPtr hold(e);
      EXPECT_NE(dynamic_cast<IgcEx_Overflow*>(e), nullptr);
      EXPECT_STREQ(e->where()->file(), "IgcCLocaleNumeric");
    }
    EXPECT_STREQ(out, "");
  }
  // 51 characters still fit.
  IgcCLocaleSprintf(out, 1.0, "%.49f");
  EXPECT_EQ(std::string(out).size(), 51u);
}

// At the edge of the 52-character buffer: 51 characters and the terminator
// fit; 52 and 53 raise and leave the caller's buffer (exactly 52 bytes, on
// the heap so that a write past it shows under the address sanitizer) empty.
TEST_F(IgcCLocaleTest, TextAtTheEdgeOfTheBuffer) {
  struct Case {
    const char* format;
    std::size_t length;
    bool fits;
  } cases[] = {{"%050.1f", 50, true}, {"%051.1f", 51, true}, {"%052.1f", 52, false}, {"%053.1f", 53, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    std::unique_ptr<char[]> out(new char[IgcCLocaleSprintfSize]);
    out[0] = 'x';
    bool raised = false;
    try {
      IgcCLocaleSprintf(out.get(), 2.5, c.format);
    } catch (IgcException* e) {
      IgcExceptionPtr hold(e);
      raised = dynamic_cast<IgcEx_Overflow*>(e) != nullptr;
    }
    EXPECT_EQ(raised, !c.fits);
    if (c.fits)
      EXPECT_EQ(std::string(out.get()), std::string(c.length - 3, '0') + "2.5");
    else
      EXPECT_STREQ(out.get(), "");
  }
}
