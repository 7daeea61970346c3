#pragma once
// Pixel arithmetic tables, each built once on first use (under a spin word,
// published by a built flag) and then read without locks for the life of the
// process. Alpha tables are indexed [alpha][value]; the DS228 tables take the
// DS228 code as the column.
//
//   IrsMulTable2/4/8   (a * v + h) / m          m = 3, 15, 255; h = 1, 7, 127
//   IrsDivTable2/4/8   v < a ? (a / 2 + m * v) / a : m
//   IrsMulTableDS228   floor(a * (c - 28) / 255 + 28.5)
//   IrsDivTableDS228   a = 0: 255; else clamp(floor((c - 28) * 255 / a + 28.5), 0, 255)
//   IrsProdTableDS228  trunc(((c1 - 28) * 0.005) * ((c2 - 28) * 0.005) * 200 + 28.5), clamped
//
// An accessor is made on the stack where a table is needed; its constructor
// makes sure the table is built. Reading is table[row * width + column].

#include <cstdint>
#include <type_traits>

#include "Irs/IrsEnums.h"
#include "Irs/IrsSampleTraits.h"

namespace IrsArithDetail {
const uint8_t* mul2();
const uint8_t* mul4();
const uint8_t* mul8();
const uint8_t* mulDS228();
const uint8_t* div2();
const uint8_t* div4();
const uint8_t* div8();
const uint8_t* divDS228();
const uint8_t* prodDS228();
}  // namespace IrsArithDetail

#define IRS_ARITH_TABLE(Name, fn, Width)                                               \
  class Name {                                                                         \
   public:                                                                             \
    static constexpr int kWidth = Width;                                               \
    Name() : table_(IrsArithDetail::fn()) {}                                           \
    const uint8_t* table() const noexcept { return table_; }                           \
    const uint8_t* row(int r) const noexcept { return table_ + r * kWidth; }           \
    uint8_t operator()(int r, int c) const noexcept { return table_[r * kWidth + c]; } \
                                                                                       \
   private:                                                                            \
    const uint8_t* table_;                                                             \
  };
IRS_ARITH_TABLE(IrsMulTable2, mul2, 4)
IRS_ARITH_TABLE(IrsMulTable4, mul4, 16)
IRS_ARITH_TABLE(IrsMulTable8, mul8, 256)
IRS_ARITH_TABLE(IrsMulTableDS228, mulDS228, 256)
IRS_ARITH_TABLE(IrsDivTable2, div2, 4)
IRS_ARITH_TABLE(IrsDivTable4, div4, 16)
IRS_ARITH_TABLE(IrsDivTable8, div8, 256)
IRS_ARITH_TABLE(IrsDivTableDS228, divDS228, 256)
IRS_ARITH_TABLE(IrsProdTableDS228, prodDS228, 256)
#undef IRS_ARITH_TABLE

// Sample depth tables: IrsSampleLut<From, To>::ensure() builds the table
// once and returns it, indexed by the source sample. Pairs among Normal2,
// Normal4, Normal8, DS228 (from) and Normal2, Normal4, Normal8, Normal16,
// DS228, MapDouble (to), From != To; Normal2 -> DS228 entries are bytes.
template <Irs::Map From, Irs::Map To>
struct IrsSampleLut {
  using Entry =
      std::conditional_t<To == Irs::Normal16, uint16_t, std::conditional_t<To == Irs::MapDouble, double, uint8_t>>;
  static constexpr int kEntries = From == Irs::Normal2 ? 4 : From == Irs::Normal4 ? 16 : 256;
  static const Entry* ensure();
};
