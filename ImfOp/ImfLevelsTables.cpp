#include "ImfOp/ImfLevelsTables.h"

#include <cmath>
#include <cstddef>

#include "ImfOp/ImfOpLookup8.h"
#include "ImfOp/ImfOpPointKernels.h"
#include "Irs/IrsPixelType.h"

int32_t ImfLevelsSpec::curve(int32_t v) const noexcept {
  if (v <= inBlack) return outBlack;
  if (v >= inWhite) return outWhite;
  // Here inBlack < v < inWhite, so the divisor is positive.
  const double x = (double(v) - inBlack) / (double(inWhite) - inBlack);
  const double g = std::isfinite(gamma) && gamma > 0 ? gamma : 1.0;
  const double y = std::pow(x, 1 / g);
  // x lies in (0, 1) and so does y: the product lies within the output range.
  const auto t = static_cast<int64_t>(y * (double(outWhite) - outBlack));
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(outBlack) + t));
}

bool ImfLevelsTables::build(int mode, const ImfLevelsSpec* records) noexcept {
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 256; ++i) levels[256 * k + i] = i;
  if (!acceptsMode(mode) || !records) return false;
  const ImfLevelsSpec& master = records[0];
  if (mode == 1) {
    for (int i = 0; i < 256; ++i) levels[i] = master.curve(i);
    return true;
  }
  const bool inverted = mode == 5;
  for (int k = 1; k < mode; ++k)
    for (int i = 0; i < 256; ++i) {
      const int32_t v = inverted ? 255 - i : i;
      const int32_t r = master.curve(records[k].curve(v));
      levels[256 * (k - 1) + i] = inverted ? static_cast<int32_t>(255u - static_cast<uint32_t>(r)) : r;
    }
  return true;
}

void ImfLevelsTables::apply(IrsRas& view) const {
  const IrsPixelType t = view.pixelType();
  const bool packed = t.dataType() == IgcDtBit1Id || t.dataType() == IgcDtBit2Id || t.dataType() == IgcDtBit4Id;
  if (t.dataType() != IgcDtBit8Id && !packed) return;
  int pos[4] = {-1, -1, -1, -1};
  switch (t.colorGroup()) {
    case Irs::CG_RGB:
      pos[0] = IrsComponentIndex(t.id(), Irs::SemRGB_R);
      pos[1] = IrsComponentIndex(t.id(), Irs::SemRGB_G);
      pos[2] = IrsComponentIndex(t.id(), Irs::SemRGB_B);
      break;
    case Irs::CG_CMYK:
      pos[0] = IrsComponentIndex(t.id(), Irs::SemCMYK_C);
      pos[1] = IrsComponentIndex(t.id(), Irs::SemCMYK_M);
      pos[2] = IrsComponentIndex(t.id(), Irs::SemCMYK_Y);
      pos[3] = IrsComponentIndex(t.id(), Irs::SemCMYK_K);
      break;
    case Irs::CG_Mono: pos[0] = IrsComponentIndex(t.id(), Irs::SemMono); break;
    default: return;
  }
  // One byte table per stored component: the low bytes of the entries.
  uint8_t table[4][256];
  int slot[4], count = 0;
  for (int k = 0; k < 4; ++k)
    if (pos[k] >= 0) {
      for (int i = 0; i < 256; ++i) table[count][i] = static_cast<uint8_t>(levels[256 * k + i]);
      slot[count++] = pos[k];
    }
  if (!packed) {
    ImfOpLookup8(view, table, slot, count);
    return;
  }
  // A packed sample v of N bits is v * 255 / (2^N - 1) on the tables' scale;
  // the entry goes back to the nearest N-bit value (a 1-bit sample is set
  // when its entry is 128 or more).
  ImfOpWithPackedKind(t.dataType(), [&](auto kind) {
    using K = decltype(kind);
    constexpr unsigned max = (1u << IrsAccessKind<K>::bits) - 1u;
    uint8_t small[4][max + 1];
    for (int c = 0; c < count; ++c)
      for (unsigned v = 0; v <= max; ++v)
        small[c][v] = static_cast<uint8_t>((table[c][v * 255u / max] * max + 127u) / 255u);
    ImfOpApplyPixelRule<K>(view, [&](auto s) {
      for (int c = 0; c < count; ++c) s[slot[c]] = small[c][s[slot[c]]];
    });
  });
}
