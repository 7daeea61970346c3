// The whole-view scaler: point sampling by two integer steppers, and the
// separable Lanczos path with its process-wide kernel cache.

#include "Irs/IrsScaleRas.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "Igc/IgcDda.h"
#include "Igc/IgcException.h"
#include "Igc/IgcMutex.h"
#include "Irs/IrsAlphaOps.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsConvDef.h"
#include "Irs/IrsScaleDetail.h"
#include "Irs/IrsSwitch.h"

using namespace Irs;
using IrsAlphaDetail::load;
using IrsAlphaDetail::store;

// ---- kernels and their cache ----

int IrsKernel_Key__::hash() const noexcept {
  const double v = scale * 1024;
  const int32_t b = std::fabs(v) < 2147483648.0 ? static_cast<int32_t>(v) : 0;
  const uint32_t u = static_cast<uint32_t>(b);
  return static_cast<int>(static_cast<uint32_t>(lobes) ^ (u << 5) ^ u);
}

IrsScale_Kernel::IrsScale_Kernel(const IrsKernel_Key__& key) : IrsKernel_Key__(key) {
  if (!(scale > 0) || !std::isfinite(scale) || (lobes != 2 && lobes != 3))
    IgcThrowUnsupported(IgcNewWhere("IrsScale", __LINE__), "Unexpected Lanczos kernel");
  supportWidth = 2.0 * lobes / scale;
  const double half = std::ceil(supportWidth * 0.5);
  // Enough entries to stay addressable by int (scales down to about 1e-6).
  if (!(half <= 8000000.0)) IgcThrowUnsupported(IgcNewWhere("IrsScale", __LINE__), "Unexpected Lanczos kernel");
  count = static_cast<int>(half);
  taps = 2 * count;
  centre = 128 * count;
  samples = 256 * count;
  table.reset(new double[static_cast<size_t>(samples)]);
  const double pi = 3.141592653589793;
  const double inverse = lobes == 2 ? 0.5 : 0.3333333333333333;
  for (int k = 0; k < samples; ++k) {
    const double u = double(k - centre) * lobes / double(centre);
    double w;
    if (std::fabs(u) < 1e-10)
      w = 1;
    else if (std::fabs(u) >= lobes)
      w = 0;
    else
      w = std::sin(pi * u) * std::sin(pi * u * inverse) / (pi * u * (pi * u * inverse));
    table[static_cast<size_t>(k)] = w;
  }
}

namespace {

using KernelTable = IgcHashT<IrsScale_Kernel, IrsKernel_Key__>;

// The table finds a kernel by its key; `held` owns the cached kernels, with
// the tick of each one's last fetch. Freed at process exit.
struct KernelCache {
  struct Held {
    std::shared_ptr<IrsScale_Kernel> kernel;
    uint64_t used = 0;
  };
  KernelTable table;
  std::vector<Held> held;
  std::size_t bytes = 0;
  uint64_t tick = 0;

  ~KernelCache() { table.removeAll(); }

  std::shared_ptr<const IrsScale_Kernel> find(const IrsKernel_Key__& key) {
    const IrsScale_Kernel* k = table.find(key);
    if (!k) return nullptr;
    for (Held& h : held)
      if (h.kernel.get() == k) h.used = ++tick;
    return k->shared_from_this();
  }

  // Makes room for `need` more bytes, least recently fetched first.
  void trim(std::size_t need) {
    while (!held.empty() && bytes + need > IrsScale_Kernel::kCacheBytes) {
      auto oldest =
          std::min_element(held.begin(), held.end(), [](const Held& a, const Held& b) { return a.used < b.used; });
      table.remove(oldest->kernel.get());
      bytes -= oldest->kernel->tableBytes();
      *oldest = std::move(held.back());
      held.pop_back();
    }
  }
};

KernelCache& kernelCache() {
  static KernelCache cache;
  return cache;
}

IgcMutex gKernelLock("IrsScale_KernelCache::Lock");

}  // namespace

std::shared_ptr<const IrsScale_Kernel> IrsScale_Kernel::fetch(const IrsKernel_Key__& key) {
  KernelCache& cache = kernelCache();
  {
    IgcMutexLock hold(gKernelLock);
    if (auto k = cache.find(key)) return k;
  }
  std::shared_ptr<IrsScale_Kernel> fresh = std::make_shared<IrsScale_Kernel>(key);
  const std::size_t size = fresh->tableBytes();
  if (size > kCacheBytes) return fresh;
  IgcMutexLock hold(gKernelLock);
  if (auto k = cache.find(key)) return k;
  cache.trim(size);
  cache.held.reserve(cache.held.size() + 1);
  cache.table.insert(fresh.get());
  cache.held.push_back({fresh, ++cache.tick});
  cache.bytes += size;
  return fresh;
}

int IrsScale_Kernel::cachedCount() {
  IgcMutexLock hold(gKernelLock);
  return kernelCache().table.count();
}

std::size_t IrsScale_Kernel::cachedBytes() {
  IgcMutexLock hold(gKernelLock);
  return kernelCache().bytes;
}

namespace {

using IrsScaleDetail::isConstant;
using IrsScaleDetail::requireSameLayout;

// ---- point sampling ----

template <class K, int N>
void pointLoop(IrsRas& dst, const IrsRasConst& src) {
  const IgcRect dr = dst.rect(), sr = src.rect();
  const int wd = dr.x1 - dr.x0, hd = dr.y1 - dr.y0, ws = sr.x1 - sr.x0, hs = sr.y1 - sr.y0;
  IrsBufWriteAccess<K> da;
  da.open(dst, dr);
  IrsBufReadAccess<K> sa;
  sa.open(src, sr);
  const std::ptrdiff_t pd = da.pixelInc(), rd = da.rowInc(), ps = sa.pixelInc(), rs = sa.rowInc();
  // Every row takes the same columns: the column stepper runs once.
  std::vector<std::ptrdiff_t> columns(static_cast<size_t>(wd));
  IgcDda cx;
  cx.init(0, ws - 1, wd - 1);
  for (int i = 0; i < wd; ++i) {
    columns[static_cast<size_t>(i)] = cx.position_ * ps;
    cx.step();
  }
  IgcDda ry;
  ry.init(0, hs - 1, hd - 1);
  auto drow = da.ptr();
  for (int j = 0; j < hd; ++j) {
    auto srow = sa.ptr();
    IrsStep(srow, static_cast<std::ptrdiff_t>(ry.position_) * rs);
    auto d = drow;
    for (int i = 0; i < wd; ++i) {
      auto s = srow;
      IrsStep(s, columns[static_cast<size_t>(i)]);
      for (int k = N - 1; k >= 0; --k) store(d, k, load(s, k));
      IrsStep(d, pd);
    }
    IrsStep(drow, rd);
    ry.step();
  }
  sa.end();
  da.end();
}

void pointPlane(IrsRas& dst, const IrsRasConst& src, int n) {
  IrsSwitchDataType(IrsMapDataType(dst.pixelType().componentMap(0)), [&](auto tag) {
    using K = IrsSampleKind<decltype(tag)::value>;
    IrsScaleDetail::dispatchCount(n, [&](auto c) { pointLoop<K, decltype(c)::value>(dst, src); });
  });
}

// ---- Lanczos ----

// One pass of the resampling over lines: n_in values (edge copies on both
// sides) into n_out values. Output i is centred on input i / s (no
// half-pixel shift); the weight of tap t is the kernel entry t x 128 -
// trunc(x x 128) + centre, and the value is the weighted sum in tap order
// divided by the sum of the weights. The taps and weights are the same for
// every line of a pass and are computed once.
struct IrsScale_LinePlan {
  IrsScale_LinePlan(int nOut, const IrsScale_Kernel& k) : taps(2 * k.count), first(size_t(nOut)) {
    weight.resize(size_t(nOut) * size_t(taps));
    total.resize(size_t(nOut));
    const int c = k.count;
    const double* w = k.table.get();
    for (int i = 0; i < nOut; ++i) {
      const double x = double(i) / k.scale;
      const int fx = static_cast<int>(std::floor(x));
      const int64_t tx = static_cast<int64_t>(x * 128);
      first[size_t(i)] = fx - c;
      double weights = 0;
      for (int t = fx - c, n = 0; t <= fx + c - 1; ++t, ++n) {
        const int64_t e = int64_t{t} * 128 - tx + k.centre;
        const double wt = e >= 0 && e < k.samples ? w[e] : 0.0;
        weight[size_t(i) * size_t(taps) + size_t(n)] = wt;
        weights += wt;
      }
      total[size_t(i)] = weights;
    }
  }
  // One line: in[first .. ] with the edge copies.
  void run(const double* in, double* out) const {
    const int nOut = int(first.size());
    for (int i = 0; i < nOut; ++i) {
      const double* wt = weight.data() + size_t(i) * size_t(taps);
      const double* src = in + first[size_t(i)];
      double sum = 0;
      for (int n = 0; n < taps; ++n) sum += wt[n] * src[n];
      out[i] = sum / total[size_t(i)];
    }
  }

  int taps;
  std::vector<int> first;
  std::vector<double> weight, total;
};

// The vertical pass over whole rows: nIn rows of width values into nOut
// rows, each output value summed over the same taps in the same order as a
// line pass over its column would (rows beyond the edges are the edge
// rows), so the results are the same to the bit; rows are read whole
// instead of one sample per row and column.
// Output rows i0..i1 into out (row i0 first); in holds the input rows from
// row lo on, of nIn in all.
void resampleRows(const double* in, int lo, int nIn, int width, double* out, int i0, int i1,
                  const IrsScale_Kernel& k) {
  const int c = k.count;
  const double* w = k.table.get();
  std::vector<double> sum(static_cast<size_t>(width));
  for (int i = i0; i < i1; ++i) {
    const double x = double(i) / k.scale;
    const int fx = static_cast<int>(std::floor(x));
    const int64_t tx = static_cast<int64_t>(x * 128);
    std::fill(sum.begin(), sum.end(), 0.0);
    double weights = 0;
    for (int t = fx - c; t <= fx + c - 1; ++t) {
      const int64_t e = int64_t{t} * 128 - tx + k.centre;
      const double wt = e >= 0 && e < k.samples ? w[e] : 0.0;
      const double* row = in + static_cast<size_t>(std::clamp(t, 0, nIn - 1) - lo) * width;
      for (int j = 0; j < width; ++j) sum[j] += wt * row[j];
      weights += wt;
    }
    double* o = out + static_cast<size_t>(i - i0) * width;
    for (int j = 0; j < width; ++j) o[j] = sum[j] / weights;
  }
}

// The source rows the vertical taps of output rows i0..i1 reach: lo..hi.
void rowsReached(int i0, int i1, int nIn, const IrsScale_Kernel& k, int* lo, int* hi) {
  *lo = std::clamp(static_cast<int>(std::floor(double(i0) / k.scale)) - k.count, 0, nIn - 1);
  *hi = std::clamp(static_cast<int>(std::floor(double(i1 - 1) / k.scale)) + k.count - 1, 0, nIn - 1);
}

template <Map M>
void lanczosPlane(IrsRas& dst, const IrsRasConst& src, int n, const IrsScale_Kernel& kh, const IrsScale_Kernel& kv,
                  int row0, int row1) {
  using K = IrsMapTag<M>;
  using S = typename IrsAccessKind<K>::Value;
  constexpr double unit = M == Normal8 ? 0.00392156862745098 : 1.0 / 65535.0;
  const IgcRect dr = dst.rect(), sr = src.rect();
  const int wd = dr.x1 - dr.x0, hd = dr.y1 - dr.y0, ws = sr.x1 - sr.x0, hs = sr.y1 - sr.y0;
  // Edge copies: every tap a kernel can reach, and one more on each side.
  const int pad = std::max(kh.count, kv.count) + 1;
  const int j0 = std::clamp(row0, 0, hd), j1 = std::clamp(row1, j0, hd);
  if (j0 == j1) return;
  int lo = 0, hi = 0;
  rowsReached(j0, j1, hs, kv, &lo, &hi);
  std::vector<double> line(static_cast<size_t>(std::max(std::max(wd, hd), std::max(ws, hs)) + 2 * pad));
  std::vector<double> plane(static_cast<size_t>(wd) * static_cast<size_t>(hi - lo + 1));
  std::vector<double> vplane(static_cast<size_t>(wd) * static_cast<size_t>(j1 - j0));
  double* in = line.data() + pad;
  auto padLine = [&](int len) {
    for (int p = 1; p <= pad; ++p) {
      in[-p] = in[0];
      in[len - 1 + p] = in[len - 1];
    }
  };
  IrsBufReadAccess<K> sa;
  sa.open(src, sr);
  IrsBufWriteAccess<K> da;
  da.open(dst, IgcRect(dr.x0, dr.y0 + j0, dr.x1, dr.y0 + j1));
  const std::ptrdiff_t ps = sa.pixelInc(), rs = sa.rowInc(), pd = da.pixelInc(), rd = da.rowInc();
  const IrsScale_LinePlan horizontal(wd, kh);
  for (int k = 0; k < n; ++k) {
    for (int r = lo; r <= hi; ++r) {
      const S* s = sa.ptr() + r * rs + k;
      for (int j = 0; j < ws; ++j) in[j] = double(s[j * ps]) * unit;
      padLine(ws);
      horizontal.run(in, plane.data() + static_cast<size_t>(r - lo) * wd);
    }
    resampleRows(plane.data(), lo, hs, wd, vplane.data(), j0, j1, kv);
    for (int j = 0; j < j1 - j0; ++j) {
      S* d = da.ptr() + j * rd + k;
      const double* v = vplane.data() + static_cast<size_t>(j) * wd;
      for (int i = 0; i < wd; ++i) {
        if constexpr (M == Normal8)
          d[i * pd] = static_cast<uint8_t>(IrsDoubleToByte(v[i]));
        else
          d[i * pd] = IrsDoubleToWord(v[i]);
      }
    }
  }
  da.end();
  sa.end();
}

void lanczos(IrsRas& dst, const IrsRasConst& src, int n, int row0 = 0, int row1 = INT_MAX) {
  requireSameLayout(dst.pixelType(), src.pixelType());
  const IgcXY dsize = dst.rect().size(), ssize = src.rect().size();
  const std::shared_ptr<const IrsScale_Kernel> kh = IrsScale_Kernel::fetch({double(dsize.x) / ssize.x, 2});
  const std::shared_ptr<const IrsScale_Kernel> kv = IrsScale_Kernel::fetch({double(dsize.y) / ssize.y, 2});
  switch (dst.map()) {
    case Normal8:
      return lanczosPlane<Normal8>(dst, src, n, *kh, *kv, row0, row1);
    case Normal16:
      return lanczosPlane<Normal16>(dst, src, n, *kh, *kv, row0, row1);
    default:
      IgcThrowUnsupported(IgcNewWhere("IrsScale", __LINE__), "Unexpected Irs::Map");
  }
}

}  // namespace

namespace {

// Rows row0..row1 of dst (from its first row; point sampling fills all).
void scaleRows(IrsRas dst, IrsRasConst src, bool pointSample, int row0, int row1) {
  IrsBuf* db = dst.buffer();
  IrsBuf* sb = src.buffer();
  if (!db || !sb) IgcThrowLogicError(IgcNewWhere("IrsScale", __LINE__), "IrsRas without buffer");
  // An empty view gives no ratio: nothing to do.
  if (dst.rect().isEmpty() || src.rect().isEmpty()) return;
  dst.moveTo(IgcXY());
  src.moveTo(IgcXY());
  // The filter mixes neighbours: colour and alpha must be in the form the
  // destination holds.
  if (!pointSample && src.pixelType().isPremultiplied() != dst.pixelType().isPremultiplied()) {
    IrsRas matched = IrsRas(src).duplicate();
    matched.setPremultiplied(dst.pixelType().isPremultiplied());
    src = matched;
    src.moveTo(IgcXY());
    sb = src.buffer();
  }
  bool alphaToo = false;
  if (db->hasAlpha()) {
    if (!sb->hasAlpha() || isConstant(sb->alphaValueCase())) {
      IrsSamples a;
      src.readAlphaValue(IgcPos(0, 0), a);
      const IgcRect b = dst.bufferRect();
      const int h = b.y1 - b.y0, j0 = std::clamp(row0, 0, h), j1 = std::clamp(row1, j0, h);
      db->fillAlpha(pointSample ? b : IgcRect(b.x0, b.y0 + j0, b.x1, b.y0 + j1), a);
    } else {
      alphaToo = true;
    }
  }
  if (pointSample) {
    requireSameLayout(dst.pixelType(), src.pixelType());
    pointPlane(dst, src, dst.numComponents());
    if (alphaToo) {
      IrsRas da = dst.alpha();
      IrsRasConst sa = src.alpha();
      requireSameLayout(da.pixelType(), sa.pixelType());
      pointPlane(da, sa, da.numComponents());
    }
    return;
  }
  lanczos(dst, src, src.numComponents(), row0, row1);
  if (alphaToo) {
    IrsRas da = dst.alpha();
    lanczos(da, src.alpha(), da.numComponents(), row0, row1);
  }
}

}  // namespace

void IrsScaleRas(IrsRas dst, IrsRasConst src, bool pointSample) { scaleRows(dst, src, pointSample, 0, INT_MAX); }

