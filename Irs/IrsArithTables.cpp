/*
 * Keeps lookup tables for arithmetic on small samples and for conversion between sample depths.
 * Each table is built on first use, by whichever thread gets there first, and is then read without
 * locking. In the DS228 coding 28 stands for 0.0 and 228 for 1.0, so its tables shift by 28 and
 * scale by 200, and codes outside that span carry values below zero or above one.
 */
#include "Irs/IrsArithTables.h"

#include <atomic>
#include <cmath>

#include "Igc/IgcMutex.h"

namespace {

// One table: storage, a built flag and a spin word. The flag is set with
// release ordering after every entry is written.
template <class Entry, int Count>
struct Once {
  Entry data[Count] = {};
  std::atomic<int> built{0};
  IgcSpinWord spin{0};

  template <class Build>
  const Entry* get(Build&& build) {
    // The acquire load pairs with the release store below, so a thread that sees 1 also sees every
    // entry. The flag is read again once the spin word is held, because another thread may have
    // built the table during the wait.
    if (built.load(std::memory_order_acquire) == 1) return data;
    int expected = 0;
    if (!spin.compare_exchange_strong(expected, 1, std::memory_order_acquire)) IgcSpinLockWait(spin);
    if (built.load(std::memory_order_relaxed) != 1) {
      build(data);
      built.store(1, std::memory_order_release);
    }
    IgcSpinLockRelease(spin);
    return data;
  }
};

template <int Max, int Half>
void buildMul(uint8_t* t) {
  // Rounds to nearest in integers: for Max 255, 128 times 128 is (16384 + 127) / 255 = 64.
  for (int a = 0; a <= Max; ++a)
    for (int v = 0; v <= Max; ++v) t[a * (Max + 1) + v] = static_cast<uint8_t>((a * v + Half) / Max);
}

template <int Max>
void buildDiv(uint8_t* t) {
  // Row a = 0 never divides, since v < 0 is false, and holds Max throughout. For Max 255, 64 over
  // 128 is (64 + 16320) / 128 = 128.
  for (int a = 0; a <= Max; ++a)
    for (int v = 0; v <= Max; ++v) t[a * (Max + 1) + v] = static_cast<uint8_t>(v < a ? (a / 2 + Max * v) / a : Max);
}

constinit Once<uint8_t, 16> gMul2;
constinit Once<uint8_t, 256> gMul4;
constinit Once<uint8_t, 65536> gMul8;
constinit Once<uint8_t, 65536> gMulDS228;
constinit Once<uint8_t, 16> gDiv2;
constinit Once<uint8_t, 256> gDiv4;
constinit Once<uint8_t, 65536> gDiv8;
constinit Once<uint8_t, 65536> gDivDS228;
constinit Once<uint8_t, 65536> gProdDS228;

}  // namespace

namespace IrsArithDetail {

const uint8_t* mul2() { return gMul2.get(buildMul<3, 1>); }
const uint8_t* mul4() { return gMul4.get(buildMul<15, 7>); }
const uint8_t* mul8() { return gMul8.get(buildMul<255, 127>); }
const uint8_t* div2() { return gDiv2.get(buildDiv<3>); }
const uint8_t* div4() { return gDiv4.get(buildDiv<15>); }
const uint8_t* div8() { return gDiv8.get(buildDiv<255>); }

const uint8_t* mulDS228() {
  return gMulDS228.get([](uint8_t* t) {
    for (int a = 0; a < 256; ++a)
      for (int c = 0; c < 256; ++c) t[a * 256 + c] = static_cast<uint8_t>(std::floor(a * (c - 28) / 255.0 + 28.5));
  });
}

const uint8_t* divDS228() {
  return gDivDS228.get([](uint8_t* t) {
    // A divisor of zero has no quotient, so row 0 is filled with 255 and the loop starts at 1.
    for (int c = 0; c < 256; ++c) t[c] = 255;
    for (int a = 1; a < 256; ++a)
      for (int c = 0; c < 256; ++c) {
        double q = std::floor((c - 28) * 255.0 / a + 28.5);
        t[a * 256 + c] = static_cast<uint8_t>(q < 0.0 ? 0.0 : q > 255.0 ? 255.0 : q);
      }
  });
}

const uint8_t* prodDS228() {
  return gProdDS228.get([](uint8_t* t) {
    for (int c1 = 0; c1 < 256; ++c1)
      for (int c2 = 0; c2 < 256; ++c2) {
        // Two codes of 128 are 0.5 each: 0.25 * 200 + 28.5 = 78.5, stored as 78. Two codes of 255
        // go past the range and are clamped to 255.
        double p = ((c1 - 28) * 0.005) * ((c2 - 28) * 0.005) * 200 + 28.5;
        t[c1 * 256 + c2] = p <= 0.0 ? 0 : p >= 255.0 ? 255 : static_cast<uint8_t>(p);
      }
  });
}

}  // namespace IrsArithDetail

// Depth tables.
namespace {

template <Irs::Map From, Irs::Map To>
typename IrsSampleLut<From, To>::Entry depthEntry(int s) {
  using namespace Irs;
  using E = typename IrsSampleLut<From, To>::Entry;
  if constexpr (From == DS228) {
    if constexpr (To == MapDouble) {
      return (s - 28) * 0.005;
    } else {
      constexpr int m = To == Normal2 ? 3 : To == Normal4 ? 15 : To == Normal8 ? 255 : 65535;
      // Integer targets clamp what lies outside 0.0 to 1.0, unlike the double table above, where
      // code 0 gives -0.14.
      if (s <= 28) return 0;
      if (s >= 228) return static_cast<E>(m);
      return static_cast<E>((m * (s - 28) + 100) / 200);
    }
  } else {
    constexpr int fm = From == Normal2 ? 3 : From == Normal4 ? 15 : 255;
    if constexpr (To == MapDouble) {
      constexpr double k = fm == 3 ? 0.3333333333333333 : fm == 15 ? 0.06666666666666667 : 0.00392156862745098;
      return s * k;
    } else if constexpr (To == DS228) {
      if constexpr (From == Normal8)
        return static_cast<E>((400 * s + 255) / 510 + 28);
      else
        return static_cast<E>((200 * s + fm / 2) / fm + 28);
    } else {
      constexpr int tm = To == Normal2 ? 3 : To == Normal4 ? 15 : To == Normal8 ? 255 : 65535;
      // Widening is an exact multiple, while narrowing rounds to nearest: 200 from Normal8 to
      // Normal4 is (3000 + 127) / 255 = 12.
      if constexpr (tm > fm)
        return static_cast<E>((tm / fm) * s);  // bit replication: 85, 17, 257, 21845, 4369
      else
        return static_cast<E>((tm * s + fm / 2) / fm);
    }
  }
}

}  // namespace

template <Irs::Map From, Irs::Map To>
const typename IrsSampleLut<From, To>::Entry* IrsSampleLut<From, To>::ensure() {
  static constinit Once<Entry, kEntries> once;
  return once.get([](Entry* t) {
    for (int s = 0; s < kEntries; ++s) t[s] = depthEntry<From, To>(s);
  });
}

// ensure() is defined only here, so a pair that is used elsewhere has to be in this list to link.
#define IRS_LUT(F, T) template struct IrsSampleLut<Irs::F, Irs::T>;
IRS_LUT(Normal2, Normal4)
IRS_LUT(Normal2, Normal8)
IRS_LUT(Normal2, Normal16)
IRS_LUT(Normal2, DS228)
IRS_LUT(Normal2, MapDouble)
IRS_LUT(Normal4, Normal2)
IRS_LUT(Normal4, Normal8)
IRS_LUT(Normal4, Normal16)
IRS_LUT(Normal4, DS228)
IRS_LUT(Normal4, MapDouble)
IRS_LUT(Normal8, Normal2)
IRS_LUT(Normal8, Normal4)
IRS_LUT(Normal8, Normal16)
IRS_LUT(Normal8, DS228)
IRS_LUT(Normal8, MapDouble)
IRS_LUT(DS228, Normal2)
IRS_LUT(DS228, Normal4)
IRS_LUT(DS228, Normal8)
IRS_LUT(DS228, Normal16)
IRS_LUT(DS228, MapDouble)
#undef IRS_LUT
