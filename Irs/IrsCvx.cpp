// Colour converters, their cache and generator hook, and the pixel-type and
// colour-space changes of raster views.

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "Igc/IgcException.h"
#include "Igc/IgcMutex.h"
#include "Irs/CvxConverter.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsRas.h"

using namespace Irs;

// A pointer test, not a value test: two equal spaces held in different objects count as different.
// Missing or disabled options, a null space, or group 3 on either side gives false, and callers
// then take the plain pixel conversion path.
bool IrsColorSpacesDiffer(const CvxColorSpace* dst, const CvxColorSpace* src, const CvxOptions* options) {
  return options && options->enabled() != 0 && dst && src && dst != src && dst->colorGroup() != 3 &&
         src->colorGroup() != 3;
}

// ---- Converters ----

namespace {

// Read by a cache node at the moment it builds its converter, so a change affects later builds and
// leaves finished converters as they are.
std::atomic<CvxConverterGenerator> gGenerator{nullptr};

// Any width other than 8 yields the 16-bit type. Groups other than RGB and CMYK throw, which makes
// the CvxConverter constructor throw too.
IrsPixelType typeOfGroup(int group, int bits) {
  if (group == CG_RGB) return bits == 8 ? RGBU : RGB16U;
  if (group == CG_CMYK) return bits == 8 ? CMYKU : CMYK16U;
  IgcThrowUnsupported(IgcNewWhere("IrsCvx", __LINE__), "Unexpected Irs::ColorGroup");
}

}  // namespace

// Hands back the previous generator, so a caller can put it back later.
CvxConverterGenerator CvxSetConverterGenerator(CvxConverterGenerator generator) noexcept {
  return gGenerator.exchange(generator);
}

CvxConverter::CvxConverter(IgcSmartPointer<CvxColorSpace> dst, IgcSmartPointer<CvxColorSpace> src,
                           IgcSmartPointer<CvxOptions> options)
    : dstSpace_(dst), srcSpace_(src), options_(options) {
  // A null space is treated as group 0.
  const int gd = dst ? dst->colorGroup() : 0, gs = src ? src->colorGroup() : 0;
  dst8_ = typeOfGroup(gd, 8);
  dst16_ = typeOfGroup(gd, 16);
  src8_ = typeOfGroup(gs, 8);
  src16_ = typeOfGroup(gs, 16);
}

// Steps count uint16_t samples, not bytes, because they are added to typed pointers. A step of 0
// is fine for a single row.
void CvxConverter::convertRows(int count, int rows, uint16_t* dst, std::ptrdiff_t dstStep, const uint16_t* src,
                               std::ptrdiff_t srcStep) {
  for (int y = 0; y < rows; ++y, dst += dstStep, src += srcStep) convertRow(dst, src, count);
}

void CvxConverter::convertBlock(int count, int rows, uint8_t* dst, std::ptrdiff_t dstStep, const uint8_t* src,
                                std::ptrdiff_t srcStep) {
  for (int y = 0; y < rows; ++y, dst += dstStep, src += srcStep) convertPixels(dst, src, count);
}

// Overrides the type derived from the colour group. applyConverter reads these types to decide
// whether a side needs a temporary, so set them before the converter is applied.
void CvxConverter::setDestinationType(int bits, IrsPixelType type) { (bits == 8 ? dst8_ : dst16_) = type; }
void CvxConverter::setSourceType(int bits, IrsPixelType type) { (bits == 8 ? src8_ : src16_) = type; }

namespace {

// One sample width of CvxConverter::apply. A uniform source: the one value
// is converted and fills the destination over the rectangle. Otherwise rows
// go to the converter as they lie when both views keep their pixels side by
// side; other steps (a turned view, one stored pixel for many) go through
// rows of packed copies.
template <class T, class Convert>
void applyAs(IrsRas& dst, const IrsRasConst& src, const IgcRect& r, IgcDataTypeId dt, Convert convert) {
  const int nd = dst.pixelType().numComponents(), ns = src.pixelType().numComponents();
  IrsBufReadAccess<T> sa;
  if (src.isSolid()) {
    // One pixel is enough, since every pixel of a solid view has the same value.
    sa.open(src, IgcRect(r.x0, r.y0, r.x0 + 1, r.y0 + 1));
    T v[8] = {};
    convert(1, 1, v, 0, sa.ptr(), 0);
    sa.end();
    IrsSamples value;
    // Samples the destination type does not have are passed as 0; a three-component type uses v[0]
    // to v[2] only.
    value.set(dt, v[0], nd > 1 ? v[1] : 0, nd > 2 ? v[2] : 0, nd > 3 ? v[3] : 0, nd > 4 ? v[4] : 0);
    // The fill works on the buffer, so the rectangle is moved from view coordinates to buffer
    // coordinates.
    dst.buf()->fill(r + dst.offset(), value);
    return;
  }
  const int w = r.x1 - r.x0, h = r.y1 - r.y0;
  sa.open(src, r);
  IrsBufWriteAccess<T> da;
  da.open(dst, r);
  // Increments are in samples of T and may differ from the component count. Three-component pixels
  // lying side by side have an increment of 3; a mirrored row would have -3 and needs the packed
  // copies.
  const std::ptrdiff_t ps = sa.pixelInc(), pd = da.pixelInc(), rs = sa.rowInc(), rd = da.rowInc();
  // With a single column the pixel increment is never used, so only the row increments matter.
  if (w == 1 || (ps == ns && pd == nd)) {
    convert(w, h, da.ptr(), rd, sa.ptr(), rs);
    return;
  }
  // Both buffers hold one row and are reused for each row, so the extra memory does not grow with
  // the height.
  std::vector<T> in(static_cast<std::size_t>(w) * ns), out(static_cast<std::size_t>(w) * nd);
  for (int y = 0; y < h; ++y) {
    const T* s = sa.ptr() + y * rs;
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < ns; ++k) in[static_cast<std::size_t>(x) * ns + k] = s[x * ps + k];
    convert(w, 1, out.data(), 0, in.data(), 0);
    T* d = da.ptr() + y * rd;
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < nd; ++k) d[x * pd + k] = out[static_cast<std::size_t>(x) * nd + k];
  }
}

}  // namespace

// The destination's sample width picks the branch, and the source is opened with that same width.
// Callers must therefore pass a source of equal width, as applyConverter does through its
// temporaries.
void CvxConverter::apply(IrsRas& dst, const IrsRasConst& src) {
  IgcRect r = dst.accessibleRect();
  r &= src.accessibleRect();
  if (r.x1 <= r.x0 || r.y1 <= r.y0) return;
  if (IrsMapDataType(dst.map()) == IgcDtBit8Id)
    applyAs<unsigned char>(dst, src, r, IgcDtBit8Id, [this](auto... a) { convertBlock(a...); });
  else
    applyAs<unsigned short>(dst, src, r, IgcDtBit16Id, [this](auto... a) { convertRows(a...); });
}

// Drops the cache's reference only; anyone still holding the converter can go on using it.
void CvxConverter::uncache() { CvxConverterCache::instance().remove(dstSpace_, srcSpace_, options_); }

// ---- Cache ----

// Nodes are shared: a caller holds its node while it creates the converter
// outside the cache lock, so an eviction meanwhile only unlinks it.
struct CvxConverterCache::State {
  struct Node {
    IgcSmartPointer<CvxColorSpace> dst, src;
    IgcSmartPointer<CvxOptions> options;
    uint32_t key = 0;
    // Serialises the build of this one node, so requests for other nodes are not held up by it.
    IgcSpinWord spin{0};
    std::atomic<int> built{0};
    IgcSmartPointer<CvxConverter> converter;

    // The full comparison behind the key, needed because different requests can have equal hashes.
    // Groups are compared before the spaces themselves.
    bool matches(const CvxColorSpace& d, const CvxColorSpace& s, const CvxOptions& o) const {
      return dst->colorGroup() == d.colorGroup() && dst->equals(d) && src->colorGroup() == s.colorGroup() &&
             src->equals(s) && options->equals(o);
    }
    // Builds the converter on first use with double-checked locking. If the generator is absent or
    // throws, built stays 0 and a later call on the node tries again.
    IgcSmartPointer<CvxConverter> get() {
      // The acquire load pairs with the release store below: a thread that sees 1 also sees the
      // finished converter pointer.
      if (built.load(std::memory_order_acquire) == 1) return converter;
      IgcSpinLockHold hold(spin);
      // Checked again because another thread may have built the converter while this one waited
      // for the spin lock.
      if (built.load(std::memory_order_acquire) != 1) {
        const CvxConverterGenerator g = gGenerator.load(std::memory_order_acquire);
        if (!g) IgcThrowUnsupported(IgcNewWhere("IrsCvx", __LINE__), "No Cvx Converter Generator");
        converter = g(dst, src, options);
        // Must come after the assignment to converter; the other way round, the unlocked path
        // could return a pointer that is not yet set.
        built.store(1, std::memory_order_release);
      }
      return converter;
    }
  };

  static constexpr std::size_t kLimit = 2;
  IgcMutex lock{"CvxConverterCache::Lock"};
  // Most recently used first.
  std::vector<std::shared_ptr<Node>> lru;
};

namespace {

CvxConverterCache::State& state() {
  static CvxConverterCache::State s;
  return s;
}

}  // namespace

CvxConverterCache& CvxConverterCache::instance() {
  static CvxConverterCache cache;
  state();
  return cache;
}

IgcSmartPointer<CvxConverter> CvxConverterCache::converterFor(const IgcSmartPointer<CvxColorSpace>& dst,
                                                              const IgcSmartPointer<CvxColorSpace>& src,
                                                              const IgcSmartPointer<CvxOptions>& options) {
  return instance().get(dst, src, options);
}

// Unsigned arithmetic wraps, which is harmless for a hash. Both space hashes carry the same
// weight, so swapping destination and source gives the same key: hashes 1 and 2 with groups 0
// contribute 131 * (131 + 262) = 51483 either way. Node::matches tells such requests apart.
uint32_t CvxConverterCache::key(const CvxColorSpace& d, const CvxColorSpace& s, const CvxOptions& o) {
  const uint32_t hd = static_cast<uint32_t>(d.hash()), hs = static_cast<uint32_t>(s.hash()),
                 ho = static_cast<uint32_t>(o.hash());
  const uint32_t gd = static_cast<uint32_t>(d.colorGroup()), gs = static_cast<uint32_t>(s.colorGroup());
  return 131u * (131u * hd + gd + 131u * hs + gs) + 131u * ho + static_cast<uint32_t>(o.enabled());
}

IgcSmartPointer<CvxConverter> CvxConverterCache::get(const IgcSmartPointer<CvxColorSpace>& dst,
                                                     const IgcSmartPointer<CvxColorSpace>& src,
                                                     const IgcSmartPointer<CvxOptions>& options) {
  if (!dst || !src || !options)
    IgcThrowLogicError(IgcNewWhere("IrsCvx", __LINE__), "Converter request without spaces or options");
  State& st = state();
  // Hashing is done before the lock is taken, which keeps the locked section short.
  const uint32_t k = key(*dst, *src, *options);
  std::shared_ptr<State::Node> node;
  {
    IgcMutexLock hold(st.lock);
    auto it = std::find_if(st.lru.begin(), st.lru.end(), [&](const std::shared_ptr<State::Node>& n) {
      return n->key == k && n->matches(*dst, *src, *options);
    });
    if (it != st.lru.end()) {
      node = *it;
      // A hit is taken out here and put back at the front below, which keeps the list in order of
      // use. The local node pointer keeps it alive in between.
      st.lru.erase(it);
    } else {
      node = std::make_shared<State::Node>();
      node->dst = dst;
      node->src = src;
      node->options = options;
      node->key = k;
    }
    st.lru.insert(st.lru.begin(), node);
    if (st.lru.size() >= State::kLimit) st.lru.pop_back();
  }
  // The list lock is already released, so a slow generator does not block other lookups. If the
  // node is evicted during the build, this caller still gets its converter, while a new request
  // for the same spaces makes a second node.
  try {
    return node->get();
  } catch (...) {
    // Only this node is taken out, and only while it is still cached.
    IgcMutexLock hold(st.lock);
    // Searched by pointer, not by key, so an equal node that another thread has cached since then
    // stays.
    auto it = std::find(st.lru.begin(), st.lru.end(), node);
    if (it != st.lru.end()) st.lru.erase(it);
    throw;
  }
}

void CvxConverterCache::remove(const IgcSmartPointer<CvxColorSpace>& dst, const IgcSmartPointer<CvxColorSpace>& src,
                               const IgcSmartPointer<CvxOptions>& options) {
  // Nothing can be cached under a null argument, because get() rejects it, so this returns quietly
  // instead of throwing.
  if (!dst || !src || !options) return;
  State& st = state();
  const uint32_t k = key(*dst, *src, *options);
  IgcMutexLock hold(st.lock);
  auto it = std::find_if(st.lru.begin(), st.lru.end(), [&](const std::shared_ptr<State::Node>& n) {
    return n->key == k && n->matches(*dst, *src, *options);
  });
  if (it != st.lru.end()) st.lru.erase(it);
}

void CvxConverterCache::clear() {
  State& st = state();
  IgcMutexLock hold(st.lock);
  st.lru.clear();
}

// Counts nodes, including those whose converter is still being built.
int CvxConverterCache::size() const {
  State& st = state();
  IgcMutexLock hold(st.lock);
  return static_cast<int>(st.lru.size());
}

// ---- Views ----

IrsRas IrsRas::duplicateRect(IrsPixelType pixelType, const IgcRect& rect) const {
  held();
  // The rectangle is in view coordinates and must lie inside the view; it is shifted by offset_
  // for the buffer below.
  if (!rect_.contains(rect)) IgcThrowLogicError(IgcNewWhere("IrsRasConst_il", __LINE__), "Illegal rect");
  IgcSmartPointer<IrsBuf> fresh;
  buf_->duplicate(fresh, IrsRasSpec(pixelType, rect + offset_, scale_));
  IrsRas out(fresh);
  out.translate(rect.minXY());
  out.setScale(scale_);
  return out;
}

IrsRas IrsRas::converted(IrsPixelType p, IgcSmartPointer<CvxColorSpace> c, IgcSmartPointer<CvxOptions> o) const {
  if (pixelType() == p && colorSpace().get() == c.get()) return duplicate();
  IrsRas n = duplicateRect(p, rect_);
  // The space has to be set before convertColorSpace, which compares the new view's own space with
  // the source's to choose its path.
  n.buf()->changeColorSpace(c);
  if (buf_->hasContents()) n.convertColorSpace(*this, o);
  return n;
}

// When nothing has to change, the view itself is returned instead of a converted duplicate. With
// the type unchanged and the options missing or disabled, c is ignored.
IrsRas IrsRas::withPixelType(IrsPixelType p, IgcSmartPointer<CvxColorSpace> c, IgcSmartPointer<CvxOptions> o) const {
  if (IrsColorSpacesDiffer(c, colorSpace(), o) || p != pixelType()) return converted(p, c, o);
  return *this;
}

IrsRasConst IrsRasConst::withPixelType(IrsPixelType p, IgcSmartPointer<CvxColorSpace> c,
                                       IgcSmartPointer<CvxOptions> o) const {
  return IrsRas(*this).withPixelType(p, c, o);
}

void IrsRas::changePixelType(IrsPixelType p, IgcSmartPointer<CvxColorSpace> c, IgcSmartPointer<CvxOptions> o) {
  const IrsPixelType t = pixelType();
  // The type alone decides here: if it already matches, c is not looked at.
  if (t == p) return;
  if (IrsColorSpacesDiffer(c, colorSpace(), o)) {
    *this = converted(p, c, o);
    return;
  }
  const bool swapPair = (t.id() == RGB && p.id() == BGR) || (t.id() == BGR && p.id() == RGB);
  // The samples are swapped where they lie only when nobody else sees the
  // buffer and the view covers all of it; otherwise a new buffer is made.
  if (swapPair && buf_->refCount() == 1 && buf_->valueCase() == Raster && buf_->canRetype() &&
      rect_ + offset_ == buf_->rect()) {
    IrsBufWriteAccess<unsigned char> acc;
    acc.open(*this, rect_);
    const int w = rect_.x1 - rect_.x0, h = rect_.y1 - rect_.y0;
    for (int y = 0; y < h; ++y) {
      unsigned char* q = acc.ptr() + static_cast<std::ptrdiff_t>(y) * acc.rowInc();
      // RGB and BGR differ only in the order of the outer samples, so (10, 20, 30) becomes (30,
      // 20, 10) and the middle one stays.
      for (int x = 0; x < w; ++x, q += acc.pixelInc()) std::swap(q[0], q[2]);
    }
    // Write access ends before the buffer is given its new type.
    acc.end();
    buf_->changePixelType(p);
    return;
  }
  *this = duplicate(p);
}

void IrsRas::convertColorSpace(const IrsRasConst& src, const IgcSmartPointer<CvxOptions>& options) {
  if (IrsColorSpacesDiffer(colorSpace(), src.colorSpace(), options)) {
    // An empty overlap returns before the cache is asked, so no converter is built and a missing
    // generator does not throw.
    IgcRect r = accessibleRect();
    r &= src.accessibleRect();
    if (r.x1 <= r.x0 || r.y1 <= r.y0) return;
    IgcSmartPointer<CvxConverter> c = CvxConverterCache::converterFor(colorSpace(), src.colorSpace(), options);
    applyConverter(src, *c);
    return;
  }
  // No colour conversion is called for, so only the pixels are converted.
  convert(src, 1);
}

// The area is taken by value, so clipping leaves the caller's copy alone. Narrowing the source to
// each rectangle is enough, since convertColorSpace works on the overlap of both views.
void IrsRas::convertColorSpaceArea(IgcRectArea area, const IrsRasConst& src,
                                   const IgcSmartPointer<CvxOptions>& options) {
  area.clipTo(rect_);
  area.clipTo(src.rect());
  for (const IgcRect& r : area) convertColorSpace(IrsRasConst(src, r), options);
}

void IrsRas::applyConverter(const IrsRasConst& src, CvxConverter& converter) {
  IgcRect r = accessibleRect();
  r &= src.accessibleRect();
  if (r.x1 <= r.x0 || r.y1 <= r.y0) return;
  IrsRas d(*this, r);
  IrsRasConst s(src, r);
  // One sample width for both sides, the destination's: the converter
  // reads and writes rows of one width.
  const int bits = IrsMapDataType(d.map()) == IgcDtBit8Id ? 8 : 16;
  const IrsPixelType ts = converter.sourceType(bits);
  const IrsPixelType td = converter.destinationType(bits);
  // Temporaries keep the alpha and the solidity of the view they stand for,
  // so that uniform views stay uniform (a solid takes only a uniform value);
  // a destination temporary is solid only over a uniform source.
  if (s.pixelType() != ts) {
    // The temporary has the converter's source type at the destination's width, so a 16-bit source
    // for an 8-bit destination is brought to 8 bits before colours are converted.
    IrsRas t = IrsCreateRas(IrsRasSpec(ts, r, 1.0), src.usesAlpha(), src.isSolid());
    t.convert(src, 1);
    s = t;
  }
  bool fresh = false;
  if (d.pixelType() != td) {
    d = IrsCreateRas(IrsRasSpec(td, r, 1.0), usesAlpha(), isSolid() && s.isSolid());
    fresh = true;
  }
  converter.apply(d, s);
  // Without a temporary, apply() has already written through d into this view; otherwise the
  // result is still in d and is converted back to this view's pixel type.
  if (fresh) convert(d, 1);
}
