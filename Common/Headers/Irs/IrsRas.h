#pragma once
// Raster views: a shared reference to a buffer, a rectangle in view
// coordinates, an offset that maps view coordinates to buffer coordinates
// (buffer = view + offset) and the resolution scale (1.0 = full
// resolution). Copying a view never copies pixels. A view's rectangle is not
// clipped to its buffer; everything that reads or writes through a view
// works on the part that lies inside the buffer.

#include "Igc/IgcRect.h"
#include "Igc/IgcRectArea.h"
#include "Igc/IgcXY.h"
#include "Irs/IrsBuf.h"
#include "Irs/IrsRasSpec.h"

class IrsPixelValue;

class IrsRasConst {
 public:
  IrsRasConst() noexcept = default;
  // The whole buffer: a fresh buffer is adopted, an owned one shared; null
  // gives the empty view.
  IrsRasConst(IrsBuf* buf) noexcept;  // NOLINT(google-explicit-constructor)
  IrsRasConst(const IgcSmartPointer<IrsBuf>& buf) noexcept : IrsRasConst(buf.get()) {}  // NOLINT
  // A sub-view: the same buffer, offset and scale with another rectangle.
  IrsRasConst(const IrsRasConst& view, const IgcRect& rect) noexcept
      : buf_(view.buf_), rect_(rect), offset_(view.offset_), scale_(view.scale_) {}

  const IgcRect& rect() const noexcept { return rect_; }
  IgcRect bufferRect() const noexcept { return rect_ + offset_; }
  IgcXY offset() const noexcept { return offset_; }
  double scale() const noexcept { return scale_; }
  void setScale(double scale) noexcept { scale_ = scale; }
  bool isEmpty() const noexcept { return !buf_; }
  // The view rectangle cut to the buffer (view coordinates); empty without a buffer.
  IgcRect accessibleRect() const;

  // The origin (top-left of the rectangle) moves to the point; the pixels stay.
  void moveTo(IgcXY point) noexcept;
  void translate(IgcXY delta) noexcept { moveTo(rect_.minXY() + delta); }

  IrsBuf* buffer() const noexcept { return buf_.get(); }
  IgcSmartPointer<IrsBuf> getBuffer() const noexcept { return buf_; }
  IrsPixelType pixelType() const { return held()->pixelType(); }
  IrsPixelType matteType() const { return held()->mattePixelType(); }
  Irs::Map map() const { return held()->pixelType().componentMap(0); }
  bool usesAlpha() const { return held()->usesAlpha(); }
  bool hasAlpha() const { return held()->hasAlpha(); }
  bool isSolid() const { return held()->isSolid(); }
  int numComponents() const { return held()->pixelType().numComponents(); }
  IgcXY naturalIncs() const { return IrsNaturalIncs(held()->pixelType(), rect_); }
  IgcXY increments() const { return held()->increments(); }
  IgcXY alphaIncrements() const { return held()->alphaIncrements(); }
  IgcSmartPointer<CvxColorSpace> colorSpace() const { return held()->colorSpace(); }
  IrsRasSpec spec() const { return IrsRasSpec(held()->pixelType(), rect_, scale_); }

  // A view of the buffer's alpha plane with this rectangle and offset; empty
  // when the buffer has none.
  IrsRasConst alpha() const;
  // A view of the buffer's colormap over its whole rectangle; empty when it has none.
  IrsRasConst dataView() const;

  // Single pixels at a view position.
  void getPixelColor(IgcPos p, IrsSamples& s) const { held()->getPixelColor(p + offset_, s); }
  void getPixelAlpha(IgcPos p, IrsSamples& s) const { held()->getPixelAlpha(p + offset_, s); }
  void getSample(IgcPos p, IrsSample& s, int component) const { held()->getSample(p + offset_, s, component); }
  void readAlphaValue(IgcPos p, IrsSamples& s) const { held()->readAlphaValue(p + offset_, s); }
  // The pixel value at the rectangle's first corner (no colour space).
  IrsPixelValue topLeftPixel() const;

 protected:
  // The buffer; an empty view raises IgcEx_LogicError "IrsRas without buffer".
  IrsBuf* held() const {
    if (!buf_) raiseEmpty();
    return buf_.get();
  }
  [[noreturn]] static void raiseEmpty();

  IgcSmartPointer<IrsBuf> buf_;
  IgcRect rect_;
  IgcXY offset_;
  double scale_ = 1.0;
};

class IrsRas : public IrsRasConst {
 public:
  IrsRas() noexcept = default;
  IrsRas(IrsBuf* buf) noexcept : IrsRasConst(buf) {}                         // NOLINT(google-explicit-constructor)
  IrsRas(const IgcSmartPointer<IrsBuf>& buf) noexcept : IrsRasConst(buf) {}  // NOLINT(google-explicit-constructor)
  explicit IrsRas(const IrsRasConst& view) noexcept : IrsRasConst(view) {}
  IrsRas(const IrsRas& view, const IgcRect& rect) noexcept : IrsRasConst(view, rect) {}
  IrsRas(const IrsRas&) noexcept = default;
  IrsRas& operator=(const IrsRas&) noexcept = default;

  IrsBuf* buf() const noexcept { return buf_.get(); }
  void getPixel(IgcPos p, IrsSamples& s) const { held()->getPixel(p + offset_, s); }
  IrsRas alpha() const { return IrsRas(IrsRasConst::alpha()); }

  // A new view over a new buffer (this buffer's duplicate) of the given type
  // (this one's when none), with this view's rectangle and scale.
  IrsRas duplicate(IrsPixelType pixelType = Irs::NoPixelTypeId) const;

  // Write guards: make the colour (alpha) plane stored per pixel in place, or
  // raise "IrsBuf can't mutate".
  void makeWritable();
  void makeAlphaWritable();

  // Copies of the same pixel layout over the intersection of the rectangles.
  // The destination's alpha plane is settled before the colour samples; an
  // indexed source into a non-indexed destination goes through its colormap.
  void copy(const IrsRasConst& src);
  // Alpha as copy; colour samples as stored (no colormap, never complemented).
  void copyAsStored(const IrsRasConst& src);
  void copyFromIndexed(const IrsRasConst& src, const IrsRasConst& colormap);
  void copyArea(IgcRectArea area, const IrsRasConst& src);
  // One plane (alpha views copy alpha planes), complemented when asked.
  void copyPlane(const IrsRasConst& src, bool invert);
  void copyIndexedPlane(const IrsRasConst& src, const IrsRasConst& colormap);

  // Pyramid steps between views of one pixel type. magnify fills this view
  // from a source factor times coarser by pixel replication (destination
  // coordinate = source coordinate x factor; factor 1 copies); reduce fills
  // it from a source twice as fine, each pixel the rounded mean of a 2 x 2
  // block ((sum + 2) >> 2; doubles (BR + TR + BL + TL) x 0.25). Only pixels
  // whose sources lie in the source view are written; magnify marks the
  // buffer as having contents even when none are. A factor magnify cannot
  // take (below 1) or reduce cannot (other than 2) and samples of no built
  // data type raise IgcEx_Unsupported; a source of another sample layout
  // (data type, samples per pixel) raises IgcEx_LogicError.
  void magnify(const IrsRasConst& src, int factor);
  void reduce(const IrsRasConst& src, int factor);

  // Repeats the one-pixel strip (view coordinates) count times one step
  // further out: right (count > 0) or left (count < 0) for the horizontal
  // form, down or up for the vertical one, stopping at the view's edge.
  void replicateEdgeHorizontally(const IgcRect& strip, int count);
  void replicateEdgeVertically(const IgcRect& strip, int count);

  // Channels. Component srcComponent of every pixel of src into component
  // dstComponent of this view's pixel at the same view position, over the
  // part of the two rectangles inside both buffers. Both views must have one
  // sample data type and both indices must lie within their types, else
  // IgcEx_Unsupported and nothing changes.
  void copyChannel(int dstComponent, const IrsRasConst& src, int srcComponent);
  // This view's components in order from the components of up to five
  // sources; a null source skips one component.
  void copyChannels(const IrsRasConst* s0, const IrsRasConst* s1 = nullptr, const IrsRasConst* s2 = nullptr,
                    const IrsRasConst* s3 = nullptr, const IrsRasConst* s4 = nullptr);
  // Up to five plane views (standard buffers, null skipped) share this
  // view's (standard) buffer: plane k sees the components after those of the
  // planes before it, so writes into the planes land interleaved here.
  void bindPlanes(const IrsRas* p0, const IrsRas* p1 = nullptr, const IrsRas* p2 = nullptr,
                  const IrsRas* p3 = nullptr, const IrsRas* p4 = nullptr);
};

// "### IrsRas dump:", the rectangle and offset, then the buffer's dump.
std::ostream& operator<<(std::ostream& os, const IrsRasConst& view);

// Creation. Each returns a view over a new buffer placed at the IrsRasSpec's
// rectangle (view (x0, y0) is buffer (0, 0)) with the IrsRasSpec's scale.
IrsRas& IrsCreateRas(IrsRas& out, const IrsRasSpec& spec, bool wantAlpha, bool wantSolid,
                     IgcSmartPointer<IgcAllocator> allocator = {});
IrsRas IrsCreateRas(const IrsRasSpec& spec, bool wantAlpha = false, bool wantSolid = false,
                    IgcSmartPointer<IgcAllocator> allocator = {});
IgcSmartPointer<IrsBuf>& IrsCreateBuf(IgcSmartPointer<IrsBuf>& out, const IrsRasSpec& spec, bool wantAlpha,
                                      bool wantSolid, IgcSmartPointer<IgcAllocator> allocator = {});
IrsRas IrsCreateRasRaster(const IrsRasSpec& spec, IgcSmartPointer<IgcAllocator> allocator = {}, IgcXY incs = {});
// Over caller memory the caller keeps alive; a null first sample makes the
// buffer allocate its own.
IrsRas IrsCreateRasOnMemory(const IrsRasSpec& spec, IgcXY incs, const IrsSamplePtr* firstSample);

// Derived copies (the source's rectangle and scale).
IrsRas IrsRasCopyWithIncs(const IrsRasConst& view, IgcXY incs, IgcSmartPointer<IgcAllocator> allocator = {});
IrsRas IrsRasConvertedCopy(const IrsRasConst& view, IrsPixelType pixelType,
                           IgcSmartPointer<IgcAllocator> allocator = {});
IrsRas IrsRasDecodedCopy(const IrsRasConst& view, IgcSmartPointer<IgcAllocator> allocator = {});
// The source itself (sharing its buffer) when it already has the property.
IrsRas IrsRasWithIncs(const IrsRasConst& view, IgcXY incs, IgcSmartPointer<IgcAllocator> allocator = {});
IrsRas IrsRasInPixelType(const IrsRasConst& view, IrsPixelType pixelType, IgcSmartPointer<IgcAllocator> allocator = {});
IrsRas IrsRasDecoded(const IrsRasConst& view, IgcSmartPointer<IgcAllocator> allocator = {});
