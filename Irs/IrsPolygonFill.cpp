#include "Irs/IrsPolygonFill.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "Igc/IgcScanConverter.h"
#include "Irs/IrsArithTables.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsRas.h"
#include "Irs/IrsSwitch.h"

namespace {

// Coverage in the integer scale of a map of full scale F: 0 at or below 0,
// F at or above 1, else c * F rounded half up.
template <int F>
inline unsigned scaledCoverage(double c) noexcept {
  if (!(c > 0)) return 0;
  if (c >= 1) return F;
  return static_cast<unsigned>(c * F + 0.5);
}

// The blend of one map: full() is the value of a fully covered pixel,
// Row(c) the blend of one coverage value, made once per coverage value and
// applied to many pixels when a span has one value throughout.
template <Irs::Map M>
struct Blend;

template <>
struct Blend<Irs::Normal1> {
  explicit Blend(bool inverted) noexcept : inverted_(inverted) {}
  unsigned full() const noexcept { return inverted_ ? 0u : 1u; }
  struct Row {
    unsigned c;
    bool inverted;
    unsigned operator()(unsigned v) const noexcept { return inverted ? (v & ~c & 1u) : (v | c); }
  };
  Row row(double c) const noexcept { return Row{c >= 0.5 ? 1u : 0u, inverted_}; }
  bool inverted_;
};

// Normal2, Normal4, Normal8 through their multiply tables.
template <class Table, int F>
struct TableBlend {
  explicit TableBlend(bool inverted) noexcept : inverted_(inverted) {}
  unsigned full() const noexcept { return inverted_ ? 0u : unsigned(F); }
  struct Row {
    const uint8_t* t;  // t[v] = T[v][C] (the table is symmetric)
    unsigned c;
    bool inverted;
    unsigned operator()(unsigned v) const noexcept { return inverted ? v - t[v] : c + v - t[v]; }
  };
  Row row(double c) const noexcept {
    const unsigned C = scaledCoverage<F>(c);
    return Row{table_.row(int(C)), C, inverted_};
  }
  Table table_;
  bool inverted_;
};

template <>
struct Blend<Irs::Normal2> : TableBlend<IrsMulTable2, 3> {
  using TableBlend::TableBlend;
};
template <>
struct Blend<Irs::Normal4> : TableBlend<IrsMulTable4, 15> {
  using TableBlend::TableBlend;
};
template <>
struct Blend<Irs::Normal8> : TableBlend<IrsMulTable8, 255> {
  using TableBlend::TableBlend;
};

template <>
struct Blend<Irs::Normal16> {
  explicit Blend(bool inverted) noexcept : inverted_(inverted) {}
  unsigned full() const noexcept { return inverted_ ? 0u : 65535u; }
  struct Row {
    uint32_t c;
    bool inverted;
    unsigned operator()(unsigned v) const noexcept {
      const uint32_t product = static_cast<uint32_t>((uint64_t{c} * v + 32767u) / 65535u);
      return inverted ? v - product : c + v - product;
    }
  };
  Row row(double c) const noexcept { return Row{scaledCoverage<65535>(c), inverted_}; }
  bool inverted_;
};

// DS228 codes k stand for (k - 28) / 200. The union is taken on those
// values: with C the coverage on 0..255 and M[C][k] the code of the product
// C / 255 * value(k), the plain result is code(C / 255) + k - M[C][k] and the
// inverted one k - M[C][k] + 28, kept within the byte.
template <>
struct Blend<Irs::DS228> {
  explicit Blend(bool inverted) noexcept : inverted_(inverted) {}
  unsigned full() const noexcept { return inverted_ ? 28u : 228u; }
  struct Row {
    const uint8_t* m;  // m[k] = M[C][k]
    int base;          // code(C / 255), or 28 for an inverted type
    unsigned operator()(unsigned k) const noexcept {
      const int v = base + int(k) - int(m[k]);
      return static_cast<unsigned>(std::clamp(v, 0, 255));
    }
  };
  Row row(double c) const noexcept {
    const unsigned C = scaledCoverage<255>(c);
    const int base = inverted_ ? 28 : int((200 * C + 127) / 255) + 28;
    return Row{table_.row(int(C)), base};
  }
  IrsMulTableDS228 table_;
  bool inverted_;
};

template <>
struct Blend<Irs::MapDouble> {
  explicit Blend(bool inverted) noexcept : inverted_(inverted) {}
  double full() const noexcept { return inverted_ ? 0.0 : 1.0; }
  struct Row {
    double c;
    bool inverted;
    double operator()(double v) const noexcept { return inverted ? v - v * c : v + c - c * v; }
  };
  Row row(double c) const noexcept {
    if (!(c > 0)) c = 0;
    if (c > 1) c = 1;
    return Row{c, inverted_};
  }
  bool inverted_;
};

// Sets n samples from p on, step apart, to value.
template <class Ptr, class V>
void fillRun(Ptr p, std::ptrdiff_t step, int n, V value) {
  using P = std::remove_pointer_t<Ptr>;
  if constexpr (std::is_pointer_v<Ptr>) {
    if (step == 1) {
      if constexpr (sizeof(P) == 1)
        std::memset(p, int(value), std::size_t(n));
      else
        std::fill(p, p + n, static_cast<P>(value));
      return;
    }
    for (int i = 0; i < n; ++i, p += step) *p = static_cast<P>(value);
  } else {
    for (int i = 0; i < n; ++i, p += step) *p = int(value);
  }
}

template <class Ptr, class Row>
void blendRun(Ptr p, std::ptrdiff_t step, int n, const Row& row) {
  if constexpr (std::is_pointer_v<Ptr>) {
    using P = std::remove_pointer_t<Ptr>;
    for (int i = 0; i < n; ++i, p += step) *p = static_cast<P>(row(*p));
  } else {
    for (int i = 0; i < n; ++i, p += step) *p = int(row(unsigned(*p)));
  }
}

// Restores the converter's column clip when the fill is left.
class ColumnClipHold {
 public:
  ColumnClipHold(IgcScanConverter& sc, int x0, int x1) noexcept
      : sc_(sc), x0_(sc.columnClipX0()), x1_(sc.columnClipX1()) {
    sc.setColumnClip(std::max(x0, x0_), std::min(x1, x1_));
  }
  ~ColumnClipHold() { sc_.setColumnClip(x0_, x1_); }
  ColumnClipHold(const ColumnClipHold&) = delete;
  ColumnClipHold& operator=(const ColumnClipHold&) = delete;

 private:
  IgcScanConverter& sc_;
  int x0_, x1_;
};

template <Irs::Map M>
void fillMap(IrsRas& view, const IgcRect& area, IgcScanConverter& sc) {
  using Tag = IrsMapTag<M>;
  const Blend<M> blend(view.pixelType().isInverted());
  IrsBufWriteAccess<Tag> access;
  access.open(view, area);
  const auto first = access.ptr();
  const std::ptrdiff_t p = access.pixelInc(), r = access.rowInc();
  const int vx0 = area.x0, vy0 = area.y0, vx1 = area.x1, vy1 = area.y1;

  ColumnClipHold clip(sc, vx0, vx1);
  // The converter's lock once for all rows: a lock a row would also wait,
  // row by row, for the previous row's stores to drain.
  IgcScanConverter::Session session(sc);
  session.skipTo(vy0);
  IgcSpanRow row;
  while (session.nextRow(row)) {
    const int y = IgcClampToInt(std::floor(row.y0()));
    if (y >= vy1) break;
    if (y < vy0) continue;
    auto rowStart = first;
    rowStart += (y - vy0) * r;
    for (auto* n = row.spans().next(); n != &row.spans(); n = n->next()) {
      const IgcSpan& s = *n->object();
      const int X0 = int(s.x0()), X1 = int(s.x1());
      if (X1 <= vx0) continue;
      if (X0 >= vx1) break;
      const int a = std::max(X0, vx0), b = std::min(X1, vx1);
      auto at = rowStart;
      at += (a - vx0) * p;
      if (!s.hasCoverage()) {
        fillRun(at, p, b - a, blend.full());
      } else if (s.hasConstantCoverage()) {
        blendRun(at, p, b - a, blend.row(s.constantCoverage()));
      } else {
        const double* c = s.coverage() + (a - X0);
        for (int x = a; x < b; ++x, ++c, at += p) blendRun(at, p, 1, blend.row(*c));
      }
    }
  }
  access.end();
}

}  // namespace

void IrsPolygonFill(IrsRas& view, IgcScanConverter& converter) {
  const Irs::Map map = view.map();
  // The map is checked before anything is changed.
  IrsSwitchMapNoInd(map, [](auto) {});
  view.makeWritable();
  IrsBuf* buf = view.buf();
  if (!buf->hasContents()) {
    IrsSamples zero;
    zero.setZero(map);
    buf->fill(view.bufferRect(), zero);
  }
  const IgcRect area = view.accessibleRect();
  if (area.isEmpty()) return;
  IrsSwitchMapNoInd(map, [&](auto tag) { fillMap<decltype(tag)::value>(view, area, converter); });
}
