/*
 * Applies a 5x5 kernel with divisor and offset to 8- or 16-bit rasters, and copies unsupported
 * ones. apply finds the pad channel, convolve picks the accumulator width and the kind of division
 * from the kernel, and ImfWindowPassRun hands over windows that go to the packed row loops or the
 * pixel-by-pixel loop.
 */
#include "ImfOp/ImfOp_Convolution5x5.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ImfOp/ImfWindowPass.h"

namespace {

// The quotient toward zero, then the offset, clamped to 0 .. max.
template <class Acc>
inline int64_t finish(Acc sum, int64_t divisor, int64_t offset, int64_t max) {
  const int64_t q = divisor == 1 ? int64_t{sum} : int64_t{sum} / divisor;
  const int64_t v = q + offset;
  return v < 0 ? 0 : v > max ? max : v;
}

// The quotient of a sum within 32 bits: by a power of two a shift that
// rounds toward zero, else the 32-bit division.
template <bool Shift>
inline int32_t quotient32(int32_t sum, int32_t divisor, int shift) {
  // The mask adds divisor - 1 to negative sums only. For -7 / 4 it adds 3, and -4 >> 2 gives -1; a
  // plain shift would give -2 and differ from the division.
  if constexpr (Shift)
    return (sum + ((sum >> 31) & (divisor - 1))) >> shift;
  else
    return sum / divisor;
}

// Packed rows: the 25 taps accumulated over the whole row of samples, one
// tap at a time, then divided and clamped. Narrow: no sum can leave 32 bits.
template <class T, class Acc, bool Shift>
void convolvePacked(const ImfWindowPass<T>& p, const ImfKernel5x5& k, int64_t divisor, int pad, int64_t max) {
  const int n = p.n, samples = p.w * n;
  // Ends as log2 of a power of two (8 gives 3), the only kind of divisor for which quotient32 uses
  // it.
  int shift = 0;
  while ((int64_t{1} << shift) < divisor) ++shift;
  std::vector<Acc> acc(static_cast<size_t>(samples));
  Acc* a = acc.data();
  for (int y = 0; y < p.h; ++y) {
    for (int i = 0; i < samples; ++i) a[i] = 0;
    for (int t = 0; t < 25; ++t) {
      const Acc c = k.coefficient[t];
      if (c == 0) continue;
      // Tap t lies t / 5 - 2 rows and t % 5 - 2 pixels from the target: t = 7 is one row up in the
      // same column. The step of n samples keeps channels apart.
      const T* s = p.in + (y + t / 5 - 2) * p.sr + (t % 5 - 2) * n;
      for (int i = 0; i < samples; ++i) a[i] += c * static_cast<Acc>(s[i]);
    }
    T* o = p.out + y * p.dr;
    if constexpr (sizeof(Acc) == 4) {
      const int32_t d = static_cast<int32_t>(divisor);
      for (int i = 0; i < samples; ++i) {
        const int64_t v = int64_t{quotient32<Shift>(a[i], d, shift)} + k.offset;
        o[i] = static_cast<T>(v < 0 ? 0 : v > max ? max : v);
      }
    } else {
      for (int i = 0; i < samples; ++i) o[i] = static_cast<T>(finish(a[i], divisor, k.offset, max));
    }
    // The pad channel was convolved along with the others and is overwritten here with the next
    // channel's result, or 0 when it comes last. This matches what convolveScanned gives.
    if (pad >= 0)
      for (int x = 0; x < p.w; ++x) o[x * n + pad] = pad == n - 1 ? 0 : o[x * n + pad + 1];
  }
}

// Other layouts, pixel by pixel, channels from the last down.
template <class T>
void convolveScanned(const ImfWindowPass<T>& p, const ImfKernel5x5& k, int64_t divisor, int pad, int64_t max) {
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const T* s = p.in + y * p.sr + x * p.sp;
      T* o = p.out + y * p.dr + x * p.dp;
      // v lives across the channels, so a pad channel takes the result of the channel after it,
      // handled just before; a pad in last place finds 0.
      int64_t v = 0;
      for (int c = p.n - 1; c >= 0; --c) {
        if (c != pad) {
          int64_t sum = 0;
          for (int t = 0; t < 25; ++t)
            sum += int64_t{k.coefficient[t]} * s[(t / 5 - 2) * p.sr + (t % 5 - 2) * p.sp + c];
          v = finish(sum, divisor, k.offset, max);
        }
        o[c] = static_cast<T>(v);
      }
    }
}

template <class T>
void convolve(IrsRas& dst, const IrsRasConst& src, const ImfKernel5x5& k, int pad, int64_t max) {
  const int64_t divisor = k.divisor == 0 ? 1 : k.divisor;
  int64_t reach = 0;
  for (int32_t c : k.coefficient) reach += std::llabs(c);
  // reach * max bounds the size of any partial sum, whatever the pixels. At 16 bits the absolute
  // coefficients may add up to 32768 at most before 64-bit sums are needed.
  const bool narrow = reach * max <= INT32_MAX;
  ImfWindowPassRun<T>(dst, src, 2, [&](const ImfWindowPass<T>& p) {
    if (p.sp != p.n || p.dp != p.n)
      convolveScanned(p, k, divisor, pad, max);
    else if (!narrow)
      convolvePacked<T, int64_t, false>(p, k, divisor, pad, max);
    else if (divisor > 0 && (divisor & (divisor - 1)) == 0)
      convolvePacked<T, int32_t, true>(p, k, divisor, pad, max);
    else
      convolvePacked<T, int32_t, false>(p, k, divisor, pad, max);
  });
}

}  // namespace

void ImfOp_Convolution5x5::freeze() {
  if (ImfNode* pred = predecessorNode()) setArea(IgcRectArea(pred->bounds()));
  ImfOp_FilterNxN::freeze();
}

IgcSmartPointer<ImfNode> ImfOp_Convolution5x5::clone() const {
  IgcSmartPointer<ImfNode> n(new ImfOp_Convolution5x5(kernel));
  return n;
}

void ImfOp_Convolution5x5::apply(IrsRas& dst, const IrsRasConst& src, const ImfKernel5x5& kernel) {
  if (!ImfWindowSupported(dst, src)) {
    dst.copy(src);
    return;
  }
  const IrsPixelType t = dst.pixelType();
  int pad = -1;
  for (int c = 0; c < t.numComponents(); ++c)
    if (t.componentSemantics(c) == Irs::SemPad) pad = c;
  if (t.dataType() == IgcDtBit8Id)
    convolve<uint8_t>(dst, src, kernel, pad, 255);
  else
    convolve<uint16_t>(dst, src, kernel, pad, 65535);
}
