/*
 * Scatters an image by taking each pixel from a random place in the square around it, or the
 * channel-wise minimum or maximum of the two. computeRect draws a new seed per call, while apply
 * takes the seed from its caller. One generator serves all windows of a run, so its sequence
 * carries on from one to the next.
 */
#include "ImfOp/ImfOp_Diffuse.h"

#include <algorithm>
#include <cstdint>

#include "Igc/IgcRandom.h"
#include "ImfOp/ImfWindowPass.h"

namespace {

template <class T, int Mode>
void diffuse(const ImfWindowPass<T>& p, IgcRandomInt& random) {
  const std::ptrdiff_t sp = p.sp, sr = p.sr;
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const T* c = p.in + y * sr + x * sp;
      T* o = p.out + y * p.dr + x * p.dp;
      const int dx = random.value();
      random.advance();
      const int dy = random.value();
      random.advance();
      // The draws run from 0 to 2 * r, so taking off r centres them: with r = 2, draws 0 and 4
      // mean two pixels left and two rows down.
      const T* q = c + (dx - p.r) * sp + (dy - p.r) * sr;
      for (int k = 0; k < p.n; ++k) {
        if constexpr (Mode == 1)
          o[k] = std::min(q[k], c[k]);
        else if constexpr (Mode == 2)
          o[k] = std::max(q[k], c[k]);
        else
          o[k] = q[k];
      }
    }
}

template <class T>
void run(IrsRas& dst, const IrsRasConst& src, int r, int mode, int seed) {
  IgcRandomInt random(IgcRandom::validSeed(seed), 0, 2 * r);
  ImfWindowPassRun<T>(dst, src, r, [&](const ImfWindowPass<T>& p) {
    if (mode == 1)
      diffuse<T, 1>(p, random);
    else if (mode == 2)
      diffuse<T, 2>(p, random);
    else
      diffuse<T, 0>(p, random);
  });
}

}  // namespace

ImfOp_Diffuse::ImfOp_Diffuse(const IgcRectArea& area, int32_t amount, int32_t mode) noexcept
    : amount(amount), mode(mode) {
  border = kBorder;
  setArea(area);
}

IgcSmartPointer<ImfNode> ImfOp_Diffuse::clone() const {
  IgcSmartPointer<ImfNode> n(new ImfOp_Diffuse(area(), amount, mode));
  return n;
}

void ImfOp_Diffuse::computeRect(IrsRas& dst, const IrsRasConst& src) const {
  if (!ImfWindowSupported(dst, src)) {
    dst.copy(src);
    return;
  }
  apply(dst, src, amount, mode, IgcRandom::uniqueSeed());
}

void ImfOp_Diffuse::apply(IrsRas& dst, const IrsRasConst& src, int32_t amount, int32_t mode, int seed) {
  const int r = ImfWindowRadius(dst, amount, kBorder);
  if (r <= 0 || !ImfWindowSupported(dst, src)) {
    dst.copy(src);
    return;
  }
  int m = mode;
  // More ink is darker, so minimum and maximum change places for CMYK; mode 1 then favours the
  // darker sample in both colour models.
  if (dst.pixelType().colorGroup() == Irs::CG_CMYK) m = m == 1 ? 2 : m == 2 ? 1 : m;
  if (dst.pixelType().dataType() == IgcDtBit8Id)
    run<uint8_t>(dst, src, r, m, seed);
  else
    run<uint16_t>(dst, src, r, m, seed);
}
