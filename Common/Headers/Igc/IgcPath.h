#pragma once
// Vector paths: an ordered list of contours, each a start point followed by
// straight and cubic Bezier segments, open or closed, with a fill type,
// cached bounds and a name. Paths and their contours are values over shared
// counted bodies, copied before any change; a changed path keeps sharing
// every contour it did not touch.
//
// Every point that enters a path must be finite (IgcEx_Unsupported
// otherwise) and is kept as given: a consumer that rounds to integers cuts
// the geometry to coordinateLimit first (the scan converter clips the
// outline to that square), so the shape inside stays exact.

#include <cstdint>
#include <iosfwd>

#include "Igc/IgcAffine.h"
#include "Igc/IgcAllocPool.h"
#include "Igc/IgcDq.h"
#include "Igc/IgcDumpable.h"
#include "Igc/IgcRect.h"
#include "Igc/IgcRefCount.h"
#include "Igc/IgcSmartValue.h"
#include "Igc/IgcXY.h"

class IgcStorableWriter;
class IgcStorableReader;

class IgcPath_types {
 public:
  // Fill types: non-zero winding and even-odd.
  static constexpr int fillNonZero = 0;
  static constexpr int fillEvenOdd = 1;
  // The largest coordinate magnitude a path is converted within.
  static constexpr double coordinateLimit = 536870912.0;  // 2^29
};

// The point as a path stores it: refused when not finite.
IgcFXY IgcPathCheckedPoint(const IgcFXY& p);

class IgcContourSegment;
struct IgcContourSegment_d_cmp {
  bool operator()(const IgcContourSegment&, const IgcContourSegment&) const noexcept { return false; }
};
struct IgcContourSegment_d {};

// One segment of a contour. It keeps its end point and points at the point
// where it starts, inside its own contour body.
class IgcContourSegment : public IgcDqNode<IgcContourSegment, IgcContourSegment_d_cmp, IgcContourSegment_d>,
                          public IgcPath_types {
 public:
  IgcContourSegment(const IgcFXY* previous, const IgcFXY& end) noexcept : end_(end), previous_(previous) {}

  // 0 plain, 1 line, 2 cubic curve.
  virtual int kind() const noexcept { return 0; }
  virtual void setControlPoint1(const IgcFXY&) noexcept {}
  virtual IgcFXY controlPoint1() const noexcept { return IgcFXY(); }
  virtual void setControlPoint2(const IgcFXY&) noexcept {}
  virtual IgcFXY controlPoint2() const noexcept { return IgcFXY(); }
  virtual IgcFRect bounds() const noexcept { return IgcFRect(*previous_, end_); }

  const IgcFXY& startPoint() const noexcept { return *previous_; }
  const IgcFXY& end() const noexcept { return end_; }

 private:
  IgcFXY end_;
  const IgcFXY* previous_;
};

class IgcContourSegmentLineto : public IgcContourSegment {
 public:
  using IgcContourSegment::IgcContourSegment;
  int kind() const noexcept override { return 1; }
};

class IgcContourSegmentCurveto : public IgcContourSegment {
 public:
  IgcContourSegmentCurveto(const IgcFXY* previous, const IgcFXY& c1, const IgcFXY& c2, const IgcFXY& end) noexcept
      : IgcContourSegment(previous, end), control1_(c1), control2_(c2) {}
  int kind() const noexcept override { return 2; }
  void setControlPoint1(const IgcFXY& p) noexcept override { control1_ = p; }
  IgcFXY controlPoint1() const noexcept override { return control1_; }
  void setControlPoint2(const IgcFXY& p) noexcept override { control2_ = p; }
  IgcFXY controlPoint2() const noexcept override { return control2_; }
  // The exact bounds of the cubic, not the box of its control points.
  IgcFRect bounds() const noexcept override;

 private:
  IgcFXY control1_;
  IgcFXY control2_;
};

using IgcContourSegmentList = IgcDq<IgcContourSegment, IgcContourSegment_d_cmp, IgcContourSegment_d>;

// The shared part of a contour.
class IgcContour_body : public IgcRefCount, public IgcPath_types, public IgcAllocPoolCDT {
 public:
  IgcContour_body() noexcept = default;
  IgcContour_body(const IgcContour_body&) = delete;
  IgcContour_body& operator=(const IgcContour_body&) = delete;
  ~IgcContour_body() override = default;

  // The process-wide empty contour body (never freed).
  static IgcContour_body* sharedEmpty();
  // A new unowned body with the same start, segments and closed flag; bounds
  // and the curve flag are recomputed.
  IgcContour_body* clone() const;

  bool hasCurves() const noexcept { return hasCurves_; }
  bool closed() const noexcept { return closed_; }
  const IgcFRect& bounds() const noexcept { return bounds_; }
  const IgcFXY& start() const noexcept { return start_; }
  const IgcContourSegmentList& segments() const noexcept { return segments_; }
  IgcContourSegmentList& segments() noexcept { return segments_; }
  int segmentCount() const noexcept { return segments_.count(); }
  const IgcFXY& lastPoint() const noexcept { return segments_.isEmpty() ? start_ : segments_.prev()->object()->end(); }

  // Writers; the caller owns the body privately.
  void moveTo(const IgcFXY& p);
  void lineTo(const IgcFXY& p);
  void curveTo(const IgcFXY& c1, const IgcFXY& c2, const IgcFXY& p);
  void setClosed(bool closed) noexcept { closed_ = closed; }

  // The same closed flag, start point and segments (kinds and points), exactly.
  bool isEqual(const IgcContour_body& other) const noexcept;
  // The same closed flag and segment kinds, every point of one within the
  // distance tolerance of the other's.
  bool isNear(const IgcContour_body& other, double tolerance) const noexcept;
  // The winding number of p, the contour taken as closed (an open one by a
  // line from its last point back to its start): the crossings of the ray
  // from p toward +x, +1 where the outline runs downward (increasing y), -1
  // upward. Rows are half-open: an end point at p's height counts as above
  // it, so a vertex on the ray is crossed once; a point on the outline may
  // go either way.
  int winding(const IgcFXY& p) const;

 private:
  const IgcFXY* lastPointPtr() const noexcept {
    return segments_.isEmpty() ? &start_ : &segments_.prev()->object()->end();
  }

  bool hasCurves_ = false;
  bool closed_ = false;
  IgcFRect bounds_;
  IgcFXY start_;
  IgcContourSegmentList segments_;
};

class IgcContour;
struct IgcContour_d_cmp {
  bool operator()(const IgcContour&, const IgcContour&) const noexcept { return false; }
};
struct IgcContour_d {};

// One contour of a path: a list node over a shared contour body.
class IgcContour : public IgcSmartValue<IgcContour_body>,
                   public IgcDqNode<IgcContour, IgcContour_d_cmp, IgcContour_d>,
                   public IgcAllocPoolCDT {
 public:
  // Shares the empty contour body.
  IgcContour();
  // Shares the given body (adopts it when fresh).
  explicit IgcContour(IgcContour_body* body) noexcept : IgcSmartValue<IgcContour_body>(body) {}
  ~IgcContour() override = default;

  // Ignored once the contour has a segment.
  void moveTo(const IgcFXY& p);
  void lineTo(const IgcFXY& p);
  void curveTo(const IgcFXY& c1, const IgcFXY& c2, const IgcFXY& p);
  void setClosed(bool closed);

  const IgcFXY& startPoint() const noexcept { return body()->start(); }
  const IgcFXY& lastPoint() const noexcept { return body()->lastPoint(); }
  bool closed() const noexcept { return body()->closed(); }
  bool hasCurves() const noexcept { return body()->hasCurves(); }
  const IgcFRect& bounds() const noexcept { return body()->bounds(); }
  const IgcContourSegmentList& segments() const noexcept { return body()->segments(); }
  int segmentCount() const noexcept { return body()->segmentCount(); }

  bool isEqual(const IgcContour& other) const noexcept { return body()->isEqual(*other.body()); }
  bool isNear(const IgcContour& other, double tolerance) const noexcept {
    return body()->isNear(*other.body(), tolerance);
  }
  int winding(const IgcFXY& p) const { return body()->winding(p); }
};

using IgcContourList = IgcDq<IgcContour, IgcContour_d_cmp, IgcContour_d>;

// The shared part of a path.
class IgcPath_body : public IgcRefCount, public IgcPath_types, public IgcAllocPoolCDT {
 public:
  static constexpr int nameSize = 256;

  IgcPath_body() noexcept { name_[0] = 0; }
  IgcPath_body(const IgcPath_body&) = delete;
  IgcPath_body& operator=(const IgcPath_body&) = delete;
  ~IgcPath_body() override = default;

  // The process-wide empty path body (never freed).
  static IgcPath_body* sharedEmpty();

  // Copy for copy-on-write: contours are shared, each copied by its own copy-on-write.
  IgcPath_body* clone() const;
  // A new body with every point mapped through m; curve bounds recomputed.
  IgcPath_body* transformed(const IgcAffine& m) const;
  // A copy whose contours are all closed; lone points and lone lines are dropped.
  IgcPath_body* closedForFill() const;
  // A copy with every curve replaced by lines (tolerance raised to at least 0.01,
  // at most 16 halvings per curve).
  IgcPath_body* flattened(double tolerance) const;
  bool allClosed() const noexcept;
  // A copy in which every straight segment (and every line of the curves,
  // flattened with tolerance 0.1) is replaced by a closed quadrilateral of
  // the width around it, half on each side; segments of no length are
  // dropped. The fill type of the copy is non-zero winding, so that
  // overlapping quadrilaterals unite; the name is kept.
  IgcPath_body* segmentQuads(double width) const;

  // The same fill type and contours (isEqual / isNear of each, in order);
  // the name, the bounds and a pending moveTo are not compared.
  bool isEqual(const IgcPath_body& other) const noexcept;
  bool isNear(const IgcPath_body& other, double tolerance) const noexcept;
  // The sum of the contours' winding numbers at p.
  int winding(const IgcFXY& p) const;

  void moveTo(const IgcFXY& p);
  void flushMoveTo();
  void lineTo(const IgcFXY& p);
  void curveTo(const IgcFXY& c1, const IgcFXY& c2, const IgcFXY& p);
  void closeContour();

  const char* name() const noexcept { return name_; }
  // Copies at most 255 characters; null clears the name.
  void setName(const char* name) noexcept;
  int fillType() const noexcept { return fillType_; }
  void setFillType(int fillType) noexcept { fillType_ = fillType; }
  const IgcFRect& bounds() const noexcept { return bounds_; }
  bool moveToPending() const noexcept { return moveToPending_; }
  bool hasCurves() const noexcept { return hasCurves_; }
  const IgcFXY& currentPoint() const noexcept { return currentPoint_; }
  const IgcContourList& contours() const noexcept { return contours_; }
  int contourCount() const noexcept { return contours_.count(); }

 private:
  friend class IgcPathBuilder_;

  IgcContour* lastContour() noexcept { return contours_.last(); }
  void appendSharing(const IgcContour& c);
  void uniteBounds(const IgcFRect& r, bool first) noexcept;

  char name_[nameSize];
  IgcContourList contours_;
  int32_t fillType_ = 0;
  IgcFRect bounds_;
  bool moveToPending_ = false;
  bool hasCurves_ = false;
  IgcFXY currentPoint_;
};

// The path value.
class IgcPath : public IgcSmartValue<IgcPath_body> {
 public:
  // Shares the empty path body.
  IgcPath();
  // Holds the body: a fresh one is adopted, an owned one shared.
  explicit IgcPath(IgcPath_body* body) noexcept : IgcSmartValue<IgcPath_body>(body) {}

  void attachBody(IgcPath_body* body) noexcept { adoptBody(body); }
  void setBody(IgcPath_body* body) noexcept { adoptBody(body); }

  void moveTo(const IgcFXY& p);
  void lineTo(const IgcFXY& p);
  void curveTo(const IgcFXY& c1, const IgcFXY& c2, const IgcFXY& p);
  void closeContour();
  void setName(const char* name);
  void setFillType(int fillType);

  // The identity shares this path's body.
  IgcPath transformed(const IgcAffine& m) const;
  IgcPath closedForFill() const;
  IgcPath flattened(double tolerance) const;
  IgcPath segmentQuads(double width) const;
  // Maps this path through m in place (the identity changes nothing).
  void transform(const IgcAffine& m);

  bool isEqual(const IgcPath& other) const noexcept { return body()->isEqual(*other.body()); }
  bool isNear(const IgcPath& other, double tolerance) const noexcept {
    return body()->isNear(*other.body(), tolerance);
  }
  friend bool operator==(const IgcPath& a, const IgcPath& b) noexcept { return a.isEqual(b); }
  friend bool operator!=(const IgcPath& a, const IgcPath& b) noexcept { return !a.isEqual(b); }
  int winding(const IgcFXY& p) const { return body()->winding(p); }

  // The stored form: the fill type, the contour count, then per contour its
  // closed flag and segment count and per segment a tag ('l' line, 'c'
  // curve) and its points from its start point on; in ASCII mode the values
  // are separated by ',' and each point is written "(x,y)" with 17 digits.
  void store(IgcStorableWriter& writer) const;
  // Reads the stored form back (a contour starts at its first segment's
  // start point); a negative count, an unknown tag or a closed flag other
  // than 0 or 1 raises IgcEx_StorableBadSyntax, a point that is not finite
  // IgcEx_Unsupported, and the stream's own failures their storable
  // exceptions.
  static IgcPath load(IgcStorableReader& reader);

  // Without contours.
  bool isEmpty() const noexcept { return body()->contours().isEmpty(); }
  const char* name() const noexcept { return body()->name(); }
  int fillType() const noexcept { return body()->fillType(); }
  const IgcFRect& bounds() const noexcept { return body()->bounds(); }
  bool hasCurves() const noexcept { return body()->hasCurves(); }
  bool allClosed() const noexcept { return body()->allClosed(); }
  const IgcContourList& contours() const noexcept { return body()->contours(); }
};

// The text form: bounds, fill type, contour count and every segment, one line each.
std::ostream& operator<<(std::ostream& os, const IgcPath& path);
// Reads the text form back (its bounds line is checked for form and the
// bounds recomputed from the contours). On any mismatch the stream's failbit
// is set and the path left unchanged; the lines read so far are consumed.
std::istream& operator>>(std::istream& is, IgcPath& path);
// The dump prefix, the text form and one more line break.
void IgcPathDump(std::ostream& os, const IgcDumpContext& context, const IgcPath& path);
