/*
 * Checks the switches that turn a run-time data type or map number into a compile-time tag and
 * hand it to a generic callable. The single-value switches are wrapped as int-to-int functions
 * returning the tag's value, so one loop can try them on numbers inside and outside their accepted
 * sets. An accepted number must come back unchanged; another must raise the unsupported error
 * under the switch's name without running the callable. The pair switch is tried on a grid in the
 * same way, and the last test reads traits through the tag.
 */
#include "Irs/IrsSwitch.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "Irs/Support/IrsRaise.h"

namespace {

using namespace Irs;

// A family under test: runs the family on a value; the callable returns the
// tag's value, which must equal the input.
struct Family {
  const char* name;
  std::function<int(int)> run;
  const char* message;
  // The exact accepted set: a number missing here is expected to raise, so a switch that gains a
  // member needs its row extended.
  std::set<int> members;
};

template <class Fn>
std::function<int(int)> overDataType(Fn family) {
  // The cast does not check v, so numbers that name no data type still reach the switch.
  return [family](int v) { return family(IgcDataTypeId(v), [](auto tag) { return int(decltype(tag)::value); }); };
}
template <class Fn>
std::function<int(int)> overMap(Fn family) {
  return [family](int v) { return family(Irs::Map(v), [](auto tag) { return int(decltype(tag)::value); }); };
}

// A function template cannot be passed as an argument without choosing an instantiation. Wrapping
// the call in a generic lambda gives an object that can.
#define IRS_FAMILY_FN(F) [](auto v, auto&& f) { return F(v, f); }

TEST(IrsSwitch, EachFamilyRunsItsMembersAndRaisesOnEveryOtherValue) {
  const char* dtMsg = "Unexpected IgcDataTypeId";
  const char* mapMsg = "Unexpected Irs::Map";
  const Family families[] = {
      {"IrsSwitchDataType",
       overDataType(IRS_FAMILY_FN(IrsSwitchDataType)),
       dtMsg,
       {IgcDtBit1Id, IgcDtBit2Id, IgcDtBit4Id, IgcDtBit8Id, IgcDtBit16Id, IgcDtDoubleId}},
      {"IrsSwitchDataTypeAll", overDataType(IRS_FAMILY_FN(IrsSwitchDataTypeAll)), dtMsg, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"IrsSwitchDataTypeNo124",
       overDataType(IRS_FAMILY_FN(IrsSwitchDataTypeNo124)),
       dtMsg,
       {IgcDtBit8Id, IgcDtBit16Id, IgcDtDoubleId}},
      {"IrsSwitchMapNoInd",
       overMap(IRS_FAMILY_FN(IrsSwitchMapNoInd)),
       mapMsg,
       {Normal1, Normal2, Normal4, Normal8, Normal16, DS228, MapDouble}},
      {"IrsSwitchMapNoIndAll",
       overMap(IRS_FAMILY_FN(IrsSwitchMapNoIndAll)),
       mapMsg,
       {Normal1, Normal2, Normal4, Normal8, Normal16, DS228, MapFloat, MapDouble, MapComplex}},
      {"IrsSwitchMapPlusInd",
       overMap(IRS_FAMILY_FN(IrsSwitchMapPlusInd)),
       mapMsg,
       {Normal1, Normal2, Normal4, Normal8, Normal16, DS228, MapDouble, MapInd1, MapInd2, MapInd4, MapInd8, MapInd16}},
      {"IrsSwitchMapNoIndNoComplex",
       overMap(IRS_FAMILY_FN(IrsSwitchMapNoIndNoComplex)),
       mapMsg,
       {Normal1, Normal2, Normal4, Normal8, Normal16, DS228, MapDouble}},
      {"IrsSwitchMapNoIndNo124",
       overMap(IRS_FAMILY_FN(IrsSwitchMapNoIndNo124)),
       mapMsg,
       {Normal8, Normal16, DS228, MapDouble}},
  };
  for (const Family& f : families) {
    for (int v = -2; v < 17; ++v) {
      // Lies outside the tried range of -2 to 16, so finding it unchanged shows that the callable
      // never ran.
      int got = -100;
      IrsRaised r = IrsCatchRaise([&] { got = f.run(v); });
      if (f.members.count(v)) {
        EXPECT_FALSE(r.raised) << f.name << " " << v;
        EXPECT_EQ(got, v) << f.name;
      } else {
        EXPECT_TRUE(r.unsupported) << f.name << " " << v;
        EXPECT_EQ(r.description, IrsUnsupportedText(f.message)) << f.name << " " << v;
        EXPECT_EQ(r.file, f.name) << v;
        EXPECT_EQ(got, -100) << "callable ran for " << f.name << " " << v;
      }
    }
  }
}

TEST(IrsSwitch, PairFamilyTakesIntegerIndexTypesAndBuiltDataTypes) {
  const std::set<int> indexTypes = {IgcDtBit1Id, IgcDtBit2Id, IgcDtBit4Id, IgcDtBit8Id, IgcDtBit16Id};
  const std::set<int> dataTypes = {IgcDtBit1Id, IgcDtBit2Id, IgcDtBit4Id, IgcDtBit8Id, IgcDtBit16Id, IgcDtDoubleId};
  for (int i = -1; i < 9; ++i) {
    for (int d = -1; d < 9; ++d) {
      int got = -1;
      IrsRaised r = IrsCatchRaise([&] {
        got = IrsSwitchIndDataType_DataType(IgcDataTypeId(i), IgcDataTypeId(d), [](auto it, auto dt) {
          // Keeps both tags readable in one int: 2 and 3 give 35, while the same tags swapped give
          // 50.
          return int(decltype(it)::value) * 16 + int(decltype(dt)::value);
        });
      });
      // IgcDtDoubleId is accepted as the data type but not as the index type. Either bad argument
      // gives the same text.
      if (indexTypes.count(i) && dataTypes.count(d)) {
        EXPECT_FALSE(r.raised) << i << "," << d;
        EXPECT_EQ(got, i * 16 + d);
      } else {
        EXPECT_TRUE(r.unsupported) << i << "," << d;
        EXPECT_EQ(r.description, IrsUnsupportedText("Unexpected IgcDataTypeId"));
        EXPECT_EQ(r.file, "IrsSwitchIndDataType_DataType");
      }
    }
  }
}

TEST(IrsSwitch, ExpansionSeesTheTraitsOfItsMember) {
  // The per-type body sees the member's compile-time facts.
  const int bits[] = {1, 2, 4, 8, 16, 8, 32, 64, 128};
  for (int m = 0; m < 9; ++m)
    EXPECT_EQ(IrsSwitchMapNoIndAll(Irs::Map(m), [](auto tag) { return IrsMapTraits<decltype(tag)::value>::bits; }),
              bits[m]);
}

}  // namespace
