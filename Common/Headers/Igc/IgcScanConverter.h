#pragma once
// Scan conversion of a closed path into rows of pixel spans, one row at a
// time from the top of the path's bounding box: point sampling (a pixel is
// inside when its centre is, every span fully covered) or anti-aliased
// coverage (every pixel of a span carries the exact fraction of its area
// that the path covers), under the path's fill rule.

#include <atomic>
#include <cstdint>
#include <vector>

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcDq.h"
#include "Igc/IgcMutex.h"
#include "Igc/IgcPath.h"
#include "Igc/IgcRect.h"
#include "Igc/IgcXY.h"

class IgcScanConverter_common {};

// One straight part of the outline; p0 is the upper end.
struct IgcEdge {
  IgcFXY p0;
  IgcFXY p1;
  int32_t direction = 1;  // +1 when the outline runs downward along it, -1 upward
};

// By p0.y, p0.x, p1.y, p1.x.
struct IgcEdgeCmp {
  bool operator()(const IgcEdge& a, const IgcEdge& b) const noexcept {
    if (a.p0.y != b.p0.y) return a.p0.y < b.p0.y;
    if (a.p0.x != b.p0.x) return a.p0.x < b.p0.x;
    if (a.p1.y != b.p1.y) return a.p1.y < b.p1.y;
    return a.p1.x < b.p1.x;
  }
};

// The crossing of an edge with a sample line.
struct IgcIsect {
  IgcFXY p;
  int32_t direction = 1;
};

// By p.x, then direction (-1 before +1).
struct IgcIsectCmp {
  bool operator()(const IgcIsect& a, const IgcIsect& b) const noexcept {
    if (a.p.x != b.p.x) return a.p.x < b.p.x;
    return a.direction < b.direction;
  }
};

// An edge being stepped over the sample lines it crosses (point sampling).
// Its crossing with line r is start.x + (r - firstRow) * dx, and end.x on
// its last line.
struct IgcActiveIsect {
  IgcFXY start;
  IgcFXY end;
  double dx = 0;
  int32_t firstRow = 0;
  int32_t lastRow = 0;
  int32_t direction = 1;

  double xAt(int row) const noexcept {
    return row >= lastRow && row > firstRow ? end.x : start.x + (row - firstRow) * dx;
  }
};

// An edge being stepped through the rows it crosses (anti-aliased). Its part
// inside row firstRow + k runs from start + k * step to start + (k + 1) *
// step, the last part ending exactly at end.
struct IgcActiveEdge {
  IgcFXY start;
  IgcFXY end;
  double dx = 0;
  double dy = 0;
  int32_t firstRow = 0;
  int32_t rows = 1;
  int32_t direction = 1;
};

class IgcSpan;
struct IgcSpanCmp {
  bool operator()(const IgcSpan& a, const IgcSpan& b) const noexcept;
};
struct IgcSpan_d {};

// One run of pixels x0 <= x < x1 of a row. Without coverage every pixel is
// fully covered; with it, coverageAt(x) is the covered fraction of pixel x,
// in [0, 1]. Coverage is either an array of width() values or, for a long
// run of one value, that constant alone: coverage() then builds the array on
// first use, so wide constant runs cost no per-pixel memory unless asked for.
class IgcSpan : public IgcDqNode<IgcSpan, IgcSpanCmp, IgcSpan_d>,
                public IgcAllocPoolCDT,
                public IgcScanConverter_common,
                public IgcPath_types {
 public:
  IgcSpan(double x0, double x1) noexcept : x0_(x0), x1_(x1) {}
  ~IgcSpan() override;
  IgcSpan(const IgcSpan&) = delete;
  // Takes the other span's extent and a copy of its coverage (the 8-bit and
  // 16-bit views are built again on demand); the list links stay this
  // span's own. A failed allocation leaves the span unchanged.
  IgcSpan& operator=(const IgcSpan& other);

  double x0() const noexcept { return x0_; }
  double x1() const noexcept { return x1_; }
  int width() const noexcept { return int(x1_ - x0_); }
  // The coverage array (null without coverage); a constant span builds it
  // here (IgcEx_Alloc when that fails). The writable form makes the span an
  // array span, so values written through it are kept.
  const double* coverage() const;
  double* coverage();
  bool hasCoverage() const noexcept { return coverage_ != nullptr || isConstant_; }
  // Every pixel carries constantCoverage() (the array, if built, agrees).
  bool hasConstantCoverage() const noexcept { return isConstant_; }
  double constantCoverage() const noexcept { return constant_; }
  // The coverage of pixel x: 1 without coverage.
  double coverageAt(int x) const noexcept {
    return isConstant_ ? constant_ : coverage_ ? coverage_[x - int(x0_)] : 1.0;
  }

  void setX1(double x1) noexcept { x1_ = x1; }
  // Becomes [x0, x1) without coverage.
  void reset(double x0, double x1) noexcept {
    x0_ = x0;
    x1_ = x1;
    adoptCoverage(nullptr);
  }
  // Takes an array of width() values (allocated with new[]).
  void adoptCoverage(double* values) noexcept;
  // Coverage of width() copies of value (held as the constant).
  void fill(double value) noexcept;
  // Splits at x: returns a new span [x0, x) with the first values; this span keeps [x, x1).
  IgcSpan* split(double x);
  // Coverage as 8-bit or 16-bit values, built once (null without coverage).
  const uint8_t* alpha8();
  const uint16_t* alpha16();

 private:
  friend class IgcSpanRow;
  void dropViews() noexcept;

  double x0_;
  double x1_;
  mutable double* coverage_ = nullptr;
  uint8_t* alpha8_ = nullptr;
  uint16_t* alpha16_ = nullptr;
  double constant_ = 0;
  bool isConstant_ = false;
};

inline bool IgcSpanCmp::operator()(const IgcSpan& a, const IgcSpan& b) const noexcept {
  return int(a.x0()) < int(b.x0());
}

using IgcSpanList = IgcDq<IgcSpan, IgcSpanCmp, IgcSpan_d>;

// A produced row: its spans in ascending x0, not overlapping, and its height
// range. The client owns it; nextRow empties and refills it.
class IgcSpanRow {
 public:
  IgcSpanRow() = default;
  ~IgcSpanRow();
  IgcSpanRow(const IgcSpanRow&) = delete;
  IgcSpanRow& operator=(const IgcSpanRow&) = delete;

  IgcSpanList& spans() noexcept { return spans_; }
  const IgcSpanList& spans() const noexcept { return spans_; }
  double y0() const noexcept { return y0_; }
  double y1() const noexcept { return y1_; }
  void setRange(double y0, double y1) noexcept {
    y0_ = y0;
    y1_ = y1;
  }
  // Empties the row; its span objects are kept for the next fill.
  void clear() noexcept;
  // Appends a span [x0, x1) without coverage, reusing a kept span object.
  IgcSpan* appendSpan(double x0, double x1);
  // An array for at least n coverage values, reusing one that clear() took
  // from the row's spans when there is one (IgcEx_Alloc when allocation fails).
  double* takeBuffer(std::size_t n);

 private:
  struct Buffer {
    double* values;
    std::size_t size;
  };
  // Arrays kept for reuse: at most kKeptBuffers, none above kKeptBufferSize values.
  static constexpr std::size_t kKeptBuffers = 16;
  static constexpr std::size_t kKeptBufferSize = std::size_t(1) << 16;

  IgcSpanList spans_;
  IgcSpanList spare_;
  std::vector<Buffer> buffers_;
  double y0_ = 0;
  double y1_ = 0;
};

class IgcScanConverter : public IgcScanConverter_common {
 public:
  static constexpr const char* lockName = "IgcScanConverter  scanConvLock";

  // Takes the path, closed for filling and flattened (tolerance 0.1) when needed.
  explicit IgcScanConverter(const IgcPath& path);
  ~IgcScanConverter();
  IgcScanConverter(const IgcScanConverter&) = delete;
  IgcScanConverter& operator=(const IgcScanConverter&) = delete;

  // Set before the first nextRow or skipTo: the edges are built for the mode
  // found then, and a later change has no effect.
  void setAntiAlias(bool on) noexcept {
    if (!prepared_.load(std::memory_order_acquire)) antiAlias_ = on;
  }
  bool antiAlias() const noexcept { return antiAlias_; }
  // 0 non-zero winding, 1 even-odd; any other value covers nothing.
  int fillRule() const noexcept { return fillRule_; }
  const IgcRect& bounds() const noexcept { return bounds_; }
  int currentRow() const noexcept { return currentRow_; }
  const IgcPath& path() const noexcept { return path_; }
  // The columns x0 <= x < x1 that rows are produced for (the painter's
  // view): spans are cut to them and no value outside is computed. Set
  // before the rows are read; every column by default.
  void setColumnClip(int x0, int x1) noexcept {
    clipX0_ = x0;
    clipX1_ = x1;
  }
  int columnClipX0() const noexcept { return clipX0_; }
  int columnClipX1() const noexcept { return clipX1_; }

  // Builds the edges once and releases the path.
  void prepare();
  // Produces the next row into row; false (row left empty) after the last.
  bool nextRow(IgcSpanRow& row);
  // Moves to row y without producing the rows before it.
  void skipTo(int y);
  // A client that pulls many rows holds the converter's lock once for all
  // of them instead of once a row (other threads' rows wait meanwhile):
  //   IgcScanConverter::Session session(sc);
  //   session.skipTo(y0);
  //   while (session.nextRow(row)) ...
  // The converter is prepared first; the lock is not recursive, so the
  // converter itself is not called while a session lives.
  class Session {
   public:
    explicit Session(IgcScanConverter& sc);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    bool nextRow(IgcSpanRow& row);
    void skipTo(int y);

   private:
    IgcScanConverter& sc_;
  };

  // Produces the next row that holds a span, passing over rows without
  // spans; false (row left empty) when no row remains.
  bool nextNonEmptyRow(IgcSpanRow& row);

  // Test hooks: search every pair of edge parts of a row for crossings
  // instead of sweeping; the number of pairs whose crossing was computed.
  static void setExhaustiveCrossingSearch(bool on) noexcept;
  static long long crossingPairsTried() noexcept;
  // Test hook: off, every slice of a row sorts and pairs its parts again
  // (on: a slice whose parts are only continued, or that holds one lowest
  // or highest point of the outline, keeps order and pairs; one that holds
  // only crossings swaps the crossing neighbours and changes only the pairs
  // they bound).
  static void setContinuationShortcut(bool on) noexcept;
  // Test hook: the bytes of row scratch the calling thread keeps between
  // rows (capped, so a hostile row does not leave its memory behind).
  static std::size_t threadScratchBytes() noexcept;
  static constexpr std::size_t scratchKeepBytes = std::size_t(1) << 20;

 private:
  void buildEdges();
  void addPointSampledEdge(IgcFXY p, IgcFXY q);
  void addAntiAliasedEdge(IgcFXY p, IgcFXY q);
  // Under the lock: activation of the edges that reach row y.
  void activatePointSampled(int y);
  // Returns the number of edges that were active before (the first ones).
  std::size_t activateAntiAliased(int y);
  // held: the caller holds the lock (a session) and the edges are built.
  bool nextRow(IgcSpanRow& row, bool held);
  void skipTo(int y, bool held);
  bool nextPointSampledRow(IgcSpanRow& row, bool held);
  bool nextAntiAliasedRow(IgcSpanRow& row, bool held);
  void pairCrossings(std::vector<IgcIsect>& isects, IgcSpanRow& row) const;
  // Under the lock: sorts a row's crossings and the active crossings with them.
  void orderCrossings(std::vector<IgcIsect>& isects);
  void accumulateRow(std::vector<IgcEdge>& parts, int y, IgcSpanRow& row) const;

  IgcPath path_;
  IgcLock lock_;
  std::atomic<int32_t> prepared_{0};
  int32_t currentRow_ = 0;
  std::vector<IgcEdge> edges_;  // sorted by IgcEdgeCmp, consumed from nextEdge_
  std::size_t nextEdge_ = 0;
  std::vector<IgcActiveEdge> activeEdges_;
  std::vector<IgcActiveIsect> activeIsects_;
  bool antiAlias_ = true;
  int32_t fillRule_ = 0;
  IgcRect bounds_;
  int32_t clipX0_ = INT32_MIN;
  int32_t clipX1_ = INT32_MAX;
};
