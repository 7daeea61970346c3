/*
 * Replaces samples by their complement. computeRect chooses the path by data type: a shared table
 * for 8 bits, a subtraction for 16 bits, and flipped bits in the stored bytes for packed samples.
 * freeze runs computeRect on the colour map before the base class freezes.
 */
#include "ImfOp/ImfOp_Invert.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "Igc/IgcStorable.h"
#include "ImfOp/ImfOpColorMap.h"
#include "ImfOp/ImfOpPointKernels.h"

namespace {

uint8_t* complementTable8() {
  static uint8_t t[256];
  // The initialiser of a local static runs once, even with several threads, so the table is
  // complete before it is returned.
  static const bool built = [] {
    for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(255 - i);
    return true;
  }();
  (void)built;
  return t;
}

// Complements the count bits from bit offset of p on, most significant bit
// first (the order of packed samples).
void complementBits(uint8_t* p, int offset, int64_t count) {
  if (count <= 0) return;
  if (offset != 0) {
    // Only the run's own bits of a shared first byte may change: offset 2 with count 3 gives the
    // mask 0x3F & ~0x07, which is 0x38.
    const int n = static_cast<int>(std::min<int64_t>(8 - offset, count));
    *p++ ^= static_cast<uint8_t>((0xFFu >> offset) & ~(0xFFu >> (offset + n)));
    count -= n;
  }
  for (; count >= 8; count -= 8) *p++ ^= 0xFFu;
  // The remaining bits are at the top of the last byte: a count of 3 flips 0xE0.
  if (count > 0) *p ^= static_cast<uint8_t>(~(0xFFu >> count));
}

// Packed samples of N bits: s becomes 2^N - 1 - s, the complement of its bits.
template <class K>
void complementPacked(IrsRas& work) {
  const IgcRect r = work.accessibleRect();
  const int w = r.x1 - r.x0, h = r.y1 - r.y0;
  if (w <= 0 || h <= 0) return;
  constexpr int bits = IrsAccessKind<K>::bits;
  const int n = work.pixelType().numComponents();
  IrsBufWriteAccess<K> acc;
  acc.open(work, r);
  const std::ptrdiff_t p = acc.pixelInc();
  for (int y = 0; y < h; ++y) {
    const auto row = acc.ptr() + static_cast<std::ptrdiff_t>(y) * acc.rowInc();
    // Pixels without gaps are flipped as one run of bits per row. Otherwise each sample is
    // addressed separately, so that the bits between pixels keep their values.
    if (p == n) {
      complementBits(row.bytePtr(), row.bitOffset(), int64_t{w} * n * bits);
      continue;
    }
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < n; ++k) {
        const auto s = row + (x * p + k);
        complementBits(s.bytePtr(), s.bitOffset(), bits);
      }
  }
  acc.end();
}

}  // namespace

void ImfOp_Invert::computeRect(IrsRas& work) const {
  const IrsPixelType t = work.pixelType();
  if (t.dataType() == IgcDtBit8Id) {
    ImfOpApplyTable8(work, complementTable8());
  } else if (t.dataType() == IgcDtBit16Id) {
    const int n = t.numComponents();
    ImfOpApplyPixelRule<unsigned short>(work, [n](unsigned short* s) {
      for (int k = 0; k < n; ++k) s[k] = static_cast<unsigned short>(65535 - s[k]);
    });
  } else {
    // Only the type of kind matters here: it selects the complementPacked instance.
    ImfOpWithPackedKind(t.dataType(), [&work](auto kind) { complementPacked<decltype(kind)>(work); });
  }
}

void ImfOp_Invert::freeze() {
  ImfOpFreezeColorMap(*this, [this](IrsRas& map) { computeRect(map); });
  ImfOp_Filter1x1::freeze();
}

IgcSmartPointer<ImfNode> ImfOp_Invert::clone() const {
  IgcSmartPointer<ImfNode> n(new ImfOp_Invert(area()));
  return n;
}

void ImfOp_Invert::store(IgcStorableWriter& out) const {
  std::ostringstream head, body;
  head << "ImfOp_Invert " << objectId();
  body << area();
  out.writeLine(head.str().c_str());
  out.writeLine(body.str().c_str());
}
