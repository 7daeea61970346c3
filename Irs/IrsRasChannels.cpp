// Channel copy between views and plane binding.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Igc/IgcException.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsBuf_Standard.h"
#include "Irs/IrsRas.h"
#include "Irs/IrsSwitch.h"

namespace {

constexpr const char* kUnit = "IrsRas";

using IrsBufDetail::dataTypeOf;

[[noreturn]] void refuse(const char* text) { IgcThrowUnsupported(IgcNewWhere(kUnit, __LINE__), text); }

// Rows of whole-byte samples; fixed steps let the compiler unroll the usual
// cases (one plane out of interleaved pixels, or back).
template <int DP, int SP, class S>
void copyRowsFixed(S* d, std::ptrdiff_t dr, const S* s, std::ptrdiff_t sr, int w, int h) {
  // The row steps dr and sr count samples of type S, not bytes, as they are added to typed
  // pointers.
  for (int y = 0; y < h; ++y, d += dr, s += sr)
    for (int x = 0; x < w; ++x) d[std::ptrdiff_t{x} * DP] = s[std::ptrdiff_t{x} * SP];
}

// One byte out of every pixel of 3 or 4 bytes: eight pixels are read as
// whole words and stored as one word. Only groups followed by one more pixel
// of the row are read this way, so no word reaches past the row's last pixel.
template <int SP>
void extractBytes(uint8_t* d, std::ptrdiff_t dr, const uint8_t* s, std::ptrdiff_t sr, int w, int h) {
  static_assert(SP == 3 || SP == 4);
  for (int y = 0; y < h; ++y, d += dr, s += sr) {
    int x = 0;
    if constexpr (std::endian::native == std::endian::little) {
      // The test is strict because s may already point at a later component. For w = 8, SP = 3 and
      // component 2, a group would read bytes 2 to 25 of a 24 byte row. With w = 9 one group is
      // read and the ninth pixel is left to the loop below.
      for (; x + 8 < w; x += 8) {
        uint64_t q[SP];
        std::memcpy(q, s + std::ptrdiff_t{x} * SP, sizeof(q));
        uint64_t out;
        if constexpr (SP == 3) {
          // Wanted bytes are 0, 3, 6 in q[0], 9, 12, 15 in q[1] and 18, 21 in q[2]. Pixel 3, for
          // example, is byte 9, which is byte 1 of q[1], hence the shift by 8; it goes to bits 24
          // to 31 of out, the fourth byte stored.
          out = (q[0] & 0xff) | ((q[0] >> 24) & 0xff) << 8 | ((q[0] >> 48) & 0xff) << 16 | ((q[1] >> 8) & 0xff) << 24 |
                ((q[1] >> 32) & 0xff) << 32 | (q[1] >> 56) << 40 | ((q[2] >> 16) & 0xff) << 48 |
                ((q[2] >> 40) & 0xff) << 56;
        } else {
          // Each word holds two pixels, with the wanted bytes at bits 0 and 32.
          out = (q[0] & 0xff) | ((q[0] >> 32) & 0xff) << 8 | (q[1] & 0xff) << 16 | ((q[1] >> 32) & 0xff) << 24 |
                (q[2] & 0xff) << 32 | ((q[2] >> 32) & 0xff) << 40 | (q[3] & 0xff) << 48 | ((q[3] >> 32) & 0xff) << 56;
        }
        std::memcpy(d + x, &out, sizeof(out));
      }
    }
    // Takes the last one to eight pixels of a row, or the whole row where the byte order is not
    // little endian.
    for (; x < w; ++x) d[x] = s[std::ptrdiff_t{x} * SP];
  }
}

template <class S>
void copyRows(S* d, std::ptrdiff_t dp, std::ptrdiff_t dr, const S* s, std::ptrdiff_t sp, std::ptrdiff_t sr, int w,
              int h) {
  // These tests must stay ahead of the fixed steps below, which would match byte samples as well
  // and copy them one at a time.
  if constexpr (sizeof(S) == 1) {
    if (dp == 1 && sp == 3) return extractBytes<3>(d, dr, s, sr, w, h);
    if (dp == 1 && sp == 4) return extractBytes<4>(d, dr, s, sr, w, h);
  }
  if (dp == 1 && sp == 3) return copyRowsFixed<1, 3>(d, dr, s, sr, w, h);
  if (dp == 1 && sp == 4) return copyRowsFixed<1, 4>(d, dr, s, sr, w, h);
  if (dp == 1 && sp == 1) return copyRowsFixed<1, 1>(d, dr, s, sr, w, h);
  if (dp == 3 && sp == 1) return copyRowsFixed<3, 1>(d, dr, s, sr, w, h);
  if (dp == 4 && sp == 1) return copyRowsFixed<4, 1>(d, dr, s, sr, w, h);
  for (int y = 0; y < h; ++y, d += dr, s += sr) {
    S* dd = d;
    const S* ss = s;
    for (int x = 0; x < w; ++x, dd += dp, ss += sp) *dd = *ss;
  }
}

// Packed samples: the destination field is replaced, the other bits of its
// byte kept.
template <class DPtr, class SPtr>
void copyRowsPacked(DPtr d, std::ptrdiff_t dp, std::ptrdiff_t dr, SPtr s, std::ptrdiff_t sp, std::ptrdiff_t sr, int w,
                    int h) {
  for (int y = 0; y < h; ++y) {
    DPtr dd = d;
    SPtr ss = s;
    for (int x = 0; x < w; ++x) {
      // The source field is read out as a plain number first, then stored through the
      // destination's element access, which touches one field only.
      dd[0] = static_cast<int>(static_cast<unsigned>(ss[0]));
      IrsStep(dd, dp);
      IrsStep(ss, sp);
    }
    IrsStep(d, dr);
    IrsStep(s, sr);
  }
}

}  // namespace

// Copies one component between equal view coordinates, over the area both views can reach. Samples
// are moved as stored, hence the demand for one sample type on both sides.
void IrsRas::copyChannel(int dstComponent, const IrsRasConst& src, int srcComponent) {
  IrsBuf* d = held();
  if (src.isEmpty()) raiseEmpty();
  const IrsPixelType dt = d->pixelType();
  const IrsPixelType st = src.pixelType();
  if (dataTypeOf(dt) != dataTypeOf(st)) refuse("Channel copy between different sample types");
  if (dstComponent < 0 || dstComponent >= dt.numComponents() || srcComponent < 0 || srcComponent >= st.numComponents())
    refuse("Channel index out of range");
  IgcRect r = src.accessibleRect();
  r &= accessibleRect();
  const int w = r.x1 - r.x0, h = r.y1 - r.y0;
  // Views that do not meet are no error: nothing is copied and no access is opened.
  if (w <= 0 || h <= 0) return;
  const IrsRas part(*this, r);
  IrsSwitchDataType(dataTypeOf(dt), [&](auto tag) {
    using K = IrsSampleKind<decltype(tag)::value>;
    using Kind = IrsAccessKind<K>;
    IrsBufWriteAccess<K> out;
    out.open(part, r);
    IrsBufReadAccess<K> in;
    in.open(src, r);
    auto dp = out.ptr();
    auto sp = in.ptr();
    // Components of a pixel lie one sample apart, so this step selects the component, and the
    // pixel increments then stay on it.
    IrsStep(dp, dstComponent);
    IrsStep(sp, srcComponent);
    if constexpr (Kind::packed)
      copyRowsPacked(dp, out.pixelInc(), out.rowInc(), sp, in.pixelInc(), in.rowInc(), w, h);
    else
      copyRows(dp, out.pixelInc(), out.rowInc(), sp, in.pixelInc(), in.rowInc(), w, h);
    in.end();
    out.end();
  });
}

void IrsRas::copyChannels(const IrsRasConst* s0, const IrsRasConst* s1, const IrsRasConst* s2, const IrsRasConst* s3,
                          const IrsRasConst* s4) {
  const IrsRasConst* slots[6] = {s0, s1, s2, s3, s4, nullptr};
  const int n = numComponents();
  // Every source is checked before the first component is copied.
  const IgcDataTypeId dt = dataTypeOf(pixelType());
  // Slots from n on are not looked at, neither here nor in the copy below: a view of 3 components
  // ignores s3 and s4.
  for (int j = 0; j < n && j < 6; ++j)
    if (slots[j] && dataTypeOf(slots[j]->pixelType()) != dt) refuse("Channel copy between different sample types");
  // i is the next destination component, and runs on its own count, apart from slot j. With n = 4,
  // a null s0 leaves component 0 as it is, and an s1 of 3 components then fills 1 to 3.
  int i = 0;
  for (int j = 0; j < n && j < 6; ++j) {
    if (!slots[j]) {
      ++i;
      continue;
    }
    const int k = slots[j]->numComponents();
    // i keeps counting past n, but surplus source components are not copied.
    for (int c = 0; c < k; ++c, ++i)
      if (i < n) copyChannel(i, *slots[j], c);
  }
}

// Makes the given planes refer to successive components of this view's buffer. Null planes take up
// no component, unlike null sources in copyChannels: p0 null and p1 of one component binds p1 at
// component 0.
void IrsRas::bindPlanes(const IrsRas* p0, const IrsRas* p1, const IrsRas* p2, const IrsRas* p3, const IrsRas* p4) {
  IrsBuf* whole = held();
  const IrsRas* given[5] = {p0, p1, p2, p3, p4};
  IrsBuf_Standard* planes[5] = {};
  int count = 0;
  if (!whole->isStandard()) refuse("Plane binding needs standard buffers");
  // Every plane is checked before anything changes.
  int offset = 0;
  for (const IrsRas* p : given) {
    if (!p) continue;
    IrsBuf* b = p->held();
    if (!b->isStandard()) refuse("Plane binding needs standard buffers");
    if (b == whole) refuse("A plane cannot be bound to its own buffer");
    if (dataTypeOf(b->pixelType()) != dataTypeOf(whole->pixelType()))
      refuse("Plane binding needs planes of the buffer's sample type");
    offset += b->pixelType().numComponents();
    // The running sum is tested after each plane, so three planes of one component fit a buffer of
    // 3 and a fourth is refused. Fewer components than the buffer has are accepted.
    if (offset > whole->pixelType().numComponents()) refuse("Planes hold more components than the buffer");
    planes[count++] = static_cast<IrsBuf_Standard*>(b);
  }
  // Comes before checkBinding and bindTo, so that both see the buffer in its stored form.
  makeWritable();
  const auto& target = *static_cast<const IrsBuf_Standard*>(whole);
  offset = 0;
  // All planes pass checkBinding before the first bindTo, so a plane refused here leaves none of
  // the others bound. Both loops count the offset alike, so each plane is bound at the component
  // it was checked for.
  for (int k = 0; k < count; ++k) {
    planes[k]->checkBinding(target, offset);
    offset += planes[k]->pixelType().numComponents();
  }
  offset = 0;
  for (int k = 0; k < count; ++k) {
    planes[k]->bindTo(target, offset);
    offset += planes[k]->pixelType().numComponents();
  }
}
