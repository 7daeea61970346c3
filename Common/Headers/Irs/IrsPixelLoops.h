#pragma once
// Whole-raster pixel loops: one access per rectangle, raw pointers inside.
//
//   IrsForEachPixelWithAlpha<M>(view1, view2, op): op(colour, alpha) for every
//     pixel of the intersection, colour written in view1's colour plane, alpha
//     read from view2's alpha plane.
//   IrsForEachPixel<T>(view, op): op(p) for every pixel, written.
//   IrsForEachPixelConst<T>(view, op): op(x, y, p) for every pixel, read.
//
// T is a sample kind or a map tag (Irs/IrsBufAccess.h). Rectangles are cut to
// the part of the view that lies inside its buffer. The per-pixel operations
// of the single-raster loops (invert, fill, the two dumps) follow.

#include <algorithm>
#include <cstring>
#include <ios>
#include <ostream>

#include "Irs/IrsAlphaOps.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsRas.h"

template <Irs::Map M, class Op>
void IrsForEachPixelWithAlpha(IrsRas view1, IrsRasConst view2, Op& op) {
  IgcRect r = view1.accessibleRect();
  r &= view2.accessibleRect();
  const int w = r.x1 - r.x0;
  const int h = r.y1 - r.y0;
  if (w == 0 || h == 0) return;
  using T = IrsMapTag<M>;
  IrsBufWriteAccess<T> pix;
  pix.open(view1, r);
  IrsBufAlphaReadAccess<T> alpha;
  alpha.open(view2, r);
  const std::ptrdiff_t p = pix.pixelInc(), pa = alpha.pixelInc();
  const std::ptrdiff_t s = pix.rowInc() - w * p, sa = alpha.rowInc() - w * pa;
  auto c = pix.ptr();
  auto a = alpha.ptr();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      op(c, a);
      IrsStep(c, p);
      IrsStep(a, pa);
    }
    IrsStep(c, s);
    IrsStep(a, sa);
  }
  alpha.end();
  pix.end();
}

template <class T, class Op>
void IrsForEachPixel(IrsRas view, Op& op) {
  const IgcRect r = view.accessibleRect();
  const int w = r.x1 - r.x0;
  const int h = r.y1 - r.y0;
  if (w == 0 || h == 0) return;
  IrsBufWriteAccess<T> acc;
  acc.open(view, r);
  const std::ptrdiff_t p = acc.pixelInc();
  const std::ptrdiff_t s = acc.rowInc() - w * p;
  auto c = acc.ptr();
  // Operations that treat every sample alike take a row of adjacent pixels
  // as one run of samples.
  if constexpr (requires { op.row(c, std::ptrdiff_t{}); }) {
    if (p == op.componentCount_) {
      // Rows that follow one another without a gap make one run.
      if (acc.rowInc() == w * p) {
        op.row(c, static_cast<std::ptrdiff_t>(h) * w * p);
        acc.end();
        return;
      }
      for (int y = 0; y < h; ++y) {
        op.row(c, w * p);
        IrsStep(c, acc.rowInc());
      }
      acc.end();
      return;
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      op(c);
      IrsStep(c, p);
    }
    IrsStep(c, s);
  }
  acc.end();
}

template <class T, class Op>
void IrsForEachPixelConst(IrsRasConst view, Op& op) {
  const IgcRect r = view.accessibleRect();
  const int w = r.x1 - r.x0;
  const int h = r.y1 - r.y0;
  if (w == 0 || h == 0) return;
  IrsBufReadAccess<T> acc;
  acc.open(view, r);
  const std::ptrdiff_t p = acc.pixelInc();
  const std::ptrdiff_t s = acc.rowInc() - w * p;
  auto c = acc.ptr();
  for (int y = r.y0; y < r.y1; ++y) {
    for (int x = r.x0; x < r.x1; ++x) {
      op(x, y, c);
      IrsStep(c, p);
    }
    IrsStep(c, s);
  }
  acc.end();
}

// Complements the first componentCount_ samples of a pixel by the map:
// integers full - c, DS228 256 - c (0 gives 255), doubles 1.0 - c.
template <Irs::Map M>
struct IrsInvertOp {
  int32_t componentCount_;

  template <class P>
  void operator()(const P& c) const noexcept {
    for (int k = 0; k < componentCount_; ++k) invert(c, k);
  }
  // n adjacent samples (byte, word and double maps).
  template <class P>
  requires std::is_pointer_v<P>
  void row(P c, std::ptrdiff_t n) const noexcept {
    using S = std::remove_reference_t<decltype(*c)>;
    if constexpr (M == Irs::Normal8 || M == Irs::Normal16) {
      // full - v is the complement of every bit: eight bytes at a time.
      auto* b = reinterpret_cast<unsigned char*>(c);
      const std::ptrdiff_t bytes = n * static_cast<std::ptrdiff_t>(sizeof(S));
      std::ptrdiff_t i = 0;
      for (; i + 8 <= bytes; i += 8) {
        uint64_t w;
        std::memcpy(&w, b + i, 8);
        w = ~w;
        std::memcpy(b + i, &w, 8);
      }
      for (; i < bytes; ++i) b[i] = static_cast<unsigned char>(~b[i]);
      return;
    }
    for (std::ptrdiff_t k = 0; k < n; ++k) {
      if constexpr (M == Irs::MapDouble)
        c[k] = 1.0 - c[k];
      else if constexpr (M == Irs::DS228)
        c[k] = c[k] == 0 ? S(255) : static_cast<S>(256 - c[k]);
      else
        c[k] = static_cast<S>(IrsMapTraits<M>::fullScale - c[k]);
    }
  }

 private:
  template <class P>
  static void invert(const P& c, int k) noexcept {
    using IrsAlphaDetail::load;
    using IrsAlphaDetail::store;
    const auto v = load(c, k);
    if constexpr (M == Irs::MapDouble)
      store(c, k, 1.0 - v);
    else if constexpr (M == Irs::DS228)
      store(c, k, v == 0 ? 255u : 256u - v);
    else
      store(c, k, static_cast<unsigned>(IrsMapTraits<M>::fullScale) - v);
  }
};

namespace IrsLoopDetail {
// Fills n bytes with the repeated pattern of period bytes (1 to 48) by
// stores that bypass the caches: for runs far larger than the caches, which
// the next reader would not find there anyway.
// storeBytes chooses the store width for tests: 16, 32 (needs
// streamPatternHasWideStores()), or 0 for the widest the processor has.
void streamPattern(uint8_t* d, std::size_t n, const uint8_t* pattern, std::size_t period, int storeBytes = 0);
bool streamPatternHasWideStores() noexcept;
inline constexpr std::size_t kStreamBytes = std::size_t{16} << 20;
}  // namespace IrsLoopDetail

// Writes samples 0..componentCount_-1 of the block into every pixel; packed
// neighbours in the same bytes keep their values.
template <class T>
struct IrsFillOp {
  int32_t componentCount_;
  const uint8_t* samples_;

  template <class P>
  void operator()(const P& c) const noexcept {
    const int n = std::min(componentCount_, 6);
    for (int k = 0; k < n; ++k) IrsAlphaDetail::store(c, k, IrsSampleGet<T>(samples_, k));
  }

  // A run of adjacent pixels (n samples, whole-byte samples): the first
  // pixel, then the filled part copied onto the rest, doubling each time, so
  // a row costs a few block copies instead of one store per sample.
  template <class P>
  requires(!IrsAccessKind<T>::packed) void row(P c, std::ptrdiff_t n) const noexcept {
    using S = std::remove_pointer_t<P>;
    const int k = std::min(componentCount_, 6);
    if (n <= 0 || k <= 0) return;
    if constexpr (sizeof(S) == 1) {
      if (k == 1) {
        std::memset(c, samples_[0], static_cast<std::size_t>(n));
        return;
      }
    }
    const std::ptrdiff_t first = std::min<std::ptrdiff_t>(k, n);
    for (std::ptrdiff_t i = 0; i < first; ++i) c[i] = IrsSampleGet<T>(samples_, i);
    const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(S);
    if (bytes >= IrsLoopDetail::kStreamBytes) {
      uint8_t pattern[6 * sizeof(S)];
      std::memcpy(pattern, c, static_cast<std::size_t>(first) * sizeof(S));
      IrsLoopDetail::streamPattern(reinterpret_cast<uint8_t*>(c), bytes, pattern,
                                   static_cast<std::size_t>(first) * sizeof(S));
      return;
    }
    // The copied block stops growing at about 16 KiB, so that its source
    // stays in the first-level cache.
    constexpr std::ptrdiff_t kBlock = 16384 / static_cast<std::ptrdiff_t>(sizeof(S));
    std::ptrdiff_t block = first;
    for (std::ptrdiff_t done = first; done < n;) {
      const std::ptrdiff_t m = std::min(block, n - done);
      std::memcpy(c + done, c, static_cast<std::size_t>(m) * sizeof(S));
      done += m;
      if (block <= kBlock) block = done;
    }
  }
};

// "y<row>: " at the start of each row (x == 0), then samples joined by ":"
// and one blank.
template <class T>
struct IrsDumpSummaryOp {
  int32_t componentCount_;
  std::ostream* stream_;

  template <class P>
  void operator()(int x, int y, const P& c) const {
    std::ostream& os = *stream_;
    if (x == 0) {
      os << "\n";
      os.flush();
      os << "y" << y << ": ";
    }
    for (int k = 0; k < componentCount_; ++k) {
      if (k) os << ":";
      os << +IrsAlphaDetail::load(c, k);
    }
    os << " ";
  }
};

// "|" then each sample in width 3 ("1.0 - " first for inverted types); the
// row's last pixel closes with "|" and a newline.
template <class T>
struct IrsDumpContentsOp {
  int32_t componentCount_;
  uint8_t inverted_;
  int32_t width_;
  std::ostream* stream_;
  int32_t x0_ = 0;

  template <class P>
  void operator()(int x, int, const P& c) const {
    std::ostream& os = *stream_;
    os << "|";
    for (int k = 0; k < componentCount_; ++k) {
      if (k) os << " ";
      os.width(3);
      if (inverted_) os << "1.0 - ";
      os << +IrsAlphaDetail::load(c, k);
    }
    if (x - x0_ + 1 == width_) {
      os << "|\n";
      os.flush();
    }
  }
};
