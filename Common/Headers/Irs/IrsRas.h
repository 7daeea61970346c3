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
#include "Irs/CvxOptions.h"
#include "Irs/IrsBuf.h"
#include "Irs/IrsRasSpec.h"

class CvxConverter;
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

  // A view of the buffer's alpha plane with this rectangle and offset (scale
  // 1.0); empty when the buffer has none.
  IrsRasConst alpha() const;
  // A view of the buffer's colormap over its whole rectangle; empty when it has none.
  IrsRasConst dataView() const;
  // This view when it already is in the pixel type (and no colour spaces are
  // to be bridged), else a converted copy (Irs/IrsCvx.cpp).
  IrsRasConst withPixelType(IrsPixelType pixelType, IgcSmartPointer<CvxColorSpace> space = {},
                            IgcSmartPointer<CvxOptions> options = {}) const;
  IrsRasConst colormap() const { return dataView(); }
  // The samples lie without gaps: natural increments over the view's width
  // (and, when alpha counts, the alpha view's too).
  bool isContiguous() const;

  // Single pixels at a view position.
  void getPixelColor(IgcPos p, IrsSamples& s) const { held()->getPixelColor(p + offset_, s); }
  void getPixelAlpha(IgcPos p, IrsSamples& s) const { held()->getPixelAlpha(p + offset_, s); }
  void getSample(IgcPos p, IrsSample& s, int component) const { held()->getSample(p + offset_, s, component); }
  void readAlphaValue(IgcPos p, IrsSamples& s) const { held()->readAlphaValue(p + offset_, s); }
  // The pixel value at the rectangle's first corner (no colour space).
  IrsPixelValue topLeftPixel() const;
  // The value of the view's type at a view position (no colour space);
  // outside the buffer, black and transparent.
  IrsPixelValue pixelAt(IgcPos position) const;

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
  IrsRas colormap() const { return IrsRas(IrsRasConst::colormap()); }

  // Presentation changes. Each is offered to the buffer first (its capability
  // query); when the buffer cannot make it in place, the view is re-rooted on
  // an alias of its buffer or on a fresh copy and shows the same pixels at the
  // same view coordinates. Neither possible: "IrsBuf can't mutate".
  //
  // The stored samples read as the type, unconverted.
  void setPixelType(IrsPixelType pixelType);
  // A matte view becomes its inverted partner (every alpha reads as full
  // scale minus the stored sample).
  void invertMatte();
  void setHasAlpha(bool wanted);
  void setColorSpace(IgcSmartPointer<CvxColorSpace> colorSpace);
  // Turns or flips the pixels; the view keeps its top-left corner.
  void reorient(IgcSymmetry symmetry);
  // The buffer's new alpha plane (buffers without one refuse).
  void setAlphaBuffer(IgcSmartPointer<IrsBuf> alpha);

  // Premultiplied or unpremultiplied form: the pixel type becomes its
  // partner, the colour samples are rewritten where the buffer has alpha.
  // Mattes are left alone.
  void setPremultiplied(bool premultiplied);
  // Rewrite the colour samples of the whole view by its alpha (nothing when
  // the type is already in that form, or the alpha is One); the type stays.
  void premultiply();
  void unpremultiply();

  // Fills: one block of samples handed to the buffer per plane, over the
  // view's rectangle (or the given one, in view coordinates) cut to the
  // buffer. The members do not make the buffer writable first.
  //
  // Every sample zero, alpha included (DS228: code 28).
  void clear();
  // The value converted to the view's type, colour and alpha.
  void fill(const IrsPixelValue& value);
  void fill(const IgcRect& rect, const IrsPixelValue& value);
  // The colour samples become the integers as stored (masked, truncated or
  // converted to the sample data type); the alpha is left alone.
  void fillColor(int c0, int c1, int c2, int c3, int c4);
  // The first colour sample from the sample at the address (sample data type).
  void fillSample(const IgcRect& rect, const void* sample);
  // The alpha samples become the integer in the sample data type.
  void fillAlpha(const IgcRect& rect, int alpha);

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
  // Conversion from any pixel type over the intersection of the rectangles
  // (Irs/IrsConvert.cpp). Mode 1 converts; mode 2 dithers into an indexed
  // destination by error diffusion. The destination is marked as having
  // contents on every exit.
  void convert(const IrsRasConst& src, int mode = 1);
  // Per rectangle of the area clipped to both views, mode 1.
  void convertArea(IgcRectArea area, const IrsRasConst& src);

  // Index mappers onto an RGB palette (Irs/IrsDither.cpp): 8-bit operands;
  // the source colour of an indexed source comes from its colormap.
  void ditherNearestIndex(const IrsRasConst& palette, const IrsRasConst& src, const IrsRasConst& srcColormap);
  void ditherErrorPropIndex(const IrsRasConst& palette, const IrsRasConst& src, const IrsRasConst& srcColormap);
  // Narrowing with error propagation is not available: both raise.
  void ditherQuantize(const IrsRasConst& src);
  void ditherQuantizeIndexed(const IrsRasConst& src, const IrsRasConst& colormap);

  // Pixel-type and colour-space changes (Irs/IrsCvx.cpp).
  void changePixelType(IrsPixelType pixelType, IgcSmartPointer<CvxColorSpace> space = {},
                       IgcSmartPointer<CvxOptions> options = {});
  IrsRas withPixelType(IrsPixelType pixelType, IgcSmartPointer<CvxColorSpace> space = {},
                       IgcSmartPointer<CvxOptions> options = {}) const;
  IrsRas converted(IrsPixelType pixelType, IgcSmartPointer<CvxColorSpace> space = {},
                   IgcSmartPointer<CvxOptions> options = {}) const;
  // Raises IgcEx_LogicError "Illegal rect" for a rectangle not inside the view.
  IrsRas duplicateRect(IrsPixelType pixelType, const IgcRect& rect) const;
  void convertColorSpace(const IrsRasConst& src, const IgcSmartPointer<CvxOptions>& options);
  void convertColorSpaceArea(IgcRectArea area, const IrsRasConst& src, const IgcSmartPointer<CvxOptions>& options);
  void applyConverter(const IrsRasConst& src, CvxConverter& converter);
  // Palettes (Irs/IrsPalette.cpp): at most maxColors colours of the view,
  // most frequent first, in a one-row "RGB" view (0, 0)-(n, 1). Method 1 or
  // 2: colours close in L*a*b* to a more frequent one give way; 4: colours
  // within a box of 50 of a more frequent one give way; 8: web-safe colours.
  // Any other method gives an empty view; a view without pixels a palette of
  // width 0.
  IrsRas createPalette(int method, unsigned maxColors) const;
  IrsRas paletteByLabDistance(unsigned maxColors) const;
  IrsRas paletteByBoxDistance(unsigned maxColors) const;
  IrsRas paletteWebSafe(unsigned maxColors) const;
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
// A raster with an alpha plane of the type's matte type (types that take a
// matte). Increments as above, one pair for each plane; the new alpha plane
// is opaque.
IrsRas IrsCreateRasAlpha(const IrsRasSpec& spec, IgcSmartPointer<IgcAllocator> allocator = {}, IgcXY incs = {},
                         IgcXY alphaIncs = {});
// The same over caller memory for either plane (a null first sample: the
// plane allocates its own); caller colour memory counts as written.
IrsRas IrsCreateRasAlphaOnMemory(const IrsRasSpec& spec, IgcXY incs, const IrsSamplePtr* firstSample, IgcXY alphaIncs,
                                 const IrsSamplePtr* firstAlphaSample);
// A solid buffer holding its initial value: colour zero, alpha full scale.
IrsRas IrsCreateRasSolidSpec(const IrsRasSpec& spec);
// An index raster whose palette is the colormap view's buffer: the view must
// cover the whole of a one-row buffer of 1 to 2^bits entries, else
// IgcEx_Unsupported "Colormap buffer with wrong rect, pixeltype, or other".
IrsRas IrsCreateRasIndexed(const IrsRasSpec& spec, const IrsRasConst& colormap,
                           IgcSmartPointer<IgcAllocator> allocator = {});

// Derived copies (the source's rectangle and scale).
// The pixels in a buffer with those increments; a view whose alpha counts
// is copied into a raster with an alpha plane.
IrsRas IrsRasCopyWithIncs(const IrsRasConst& view, IgcXY incs, IgcSmartPointer<IgcAllocator> allocator = {});
IrsRas IrsRasCopyWithAlphaIncs(const IrsRasConst& view, IgcXY incs, IgcXY alphaIncs,
                               IgcSmartPointer<IgcAllocator> allocator = {});
IrsRas IrsRasConvertedCopy(const IrsRasConst& view, IrsPixelType pixelType,
                           IgcSmartPointer<IgcAllocator> allocator = {});
// A copy in the wanted form: its samples multiplied or divided by the alpha
// and its type the partner when the form changes (a type without partner
// raises; mattes stay as they are).
IrsRas IrsRasPremultipliedCopy(const IrsRasConst& view, bool premultiplied,
                               IgcSmartPointer<IgcAllocator> allocator = {});
IrsRas IrsRasDecodedCopy(const IrsRasConst& view, IgcSmartPointer<IgcAllocator> allocator = {});
// The source itself (sharing its buffer) when it already has the property.
IrsRas IrsRasWithIncs(const IrsRasConst& view, IgcXY incs, IgcSmartPointer<IgcAllocator> allocator = {});
IrsRas IrsRasInPixelType(const IrsRasConst& view, IrsPixelType pixelType, IgcSmartPointer<IgcAllocator> allocator = {});
IrsRas IrsRasInPremultiplied(const IrsRasConst& view, bool premultiplied, IgcSmartPointer<IgcAllocator> allocator = {});
IrsRas IrsRasDecoded(const IrsRasConst& view, IgcSmartPointer<IgcAllocator> allocator = {});
