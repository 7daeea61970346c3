/*
 * A view joins a buffer with a rectangle in its own coordinates, an offset that takes those
 * coordinates to buffer pixels, and a scale. The creation functions first build a buffer from an
 * IrsRasSpec and then place a view over it at the spec's rectangle. Before samples are written,
 * makeWritable or makeAlphaWritable turns a buffer that does not hold plain samples into one that
 * does, or throws. The functions at the end come in pairs: one makes a copy in a wanted form, the
 * other calls it only when the view does not have that form yet.
 */
#include "Irs/IrsRas.h"

#include <ostream>

#include "Igc/IgcException.h"
#include "Irs/IrsBuf_Indexed.h"
#include "Irs/IrsBuf_Raster.h"
#include "Irs/IrsBuf_RasterAlpha.h"
#include "Irs/IrsBuf_Solid.h"

using namespace Irs;

namespace {

// Value cases whose samples are already held as such, so that the two functions that prepare a
// buffer for writing can return at once.
bool isStored(ValueCase v) { return v == Raster || v == RasterInv; }

// Places a view made over a whole new buffer at the IrsRasSpec's rectangle.
IrsRas& place(IrsRas& out, const IgcSmartPointer<IrsBuf>& buf, const IrsRasSpec& spec) {
  // The view made from the buffer alone starts at (0, 0), so moving it by the rectangle's corner
  // is enough: a spec of 100 by 50 at (10, 20) gives a view from x = 10 to 110 and y = 20 to 70.
  out = IrsRas(buf);
  out.translate(spec.rect.minXY());
  out.setScale(spec.scale);
  return out;
}

IrsRas placed(const IgcSmartPointer<IrsBuf>& buf, const IrsRasSpec& spec) {
  IrsRas out;
  return place(out, buf, spec);
}

}  // namespace

void IrsRasConst::raiseEmpty() { IgcThrowLogicError(IgcNewWhere("IrsRas", __LINE__), "IrsRas without buffer"); }

// A null buffer is allowed and leaves the rectangle at its default. alpha() and dataView() build
// their results through here.
IrsRasConst::IrsRasConst(IrsBuf* buf) noexcept : buf_(buf) {
  if (buf) rect_ = IgcRect(buf->dim());
}

// The part of the view that has buffer pixels behind it. Taking the offset off brings the buffer's
// rectangle into view coordinates: with an offset of 5, a buffer 100 wide covers x = -5 to 95, so
// a view from 0 to 100 is cut to 0 to 95. Without a buffer the result is empty but keeps the
// view's corner.
IgcRect IrsRasConst::accessibleRect() const {
  if (!buf_) return IgcRect(rect_.minXY(), rect_.minXY());
  IgcRect r = rect_;
  r &= buf_->rect() - offset_;
  return r;
}

// The offset goes back by as much as the rectangle goes forward, so each view point plus offset
// still names the same buffer pixel. Moving from corner 0 with offset 5 to corner 10 gives offset
// -5, and 10 - 5 equals 0 + 5.
void IrsRasConst::moveTo(IgcXY point) noexcept {
  const IgcXY d = point - rect_.minXY();
  rect_ += d;
  offset_ -= d;
}

// Rectangle and offset are taken over, so one coordinate names the same pixel in colour and alpha.
// The scale is not: it is set to 1. Without alpha the result is a view without buffer.
IrsRasConst IrsRasConst::alpha() const {
  if (!buf_ || !buf_->hasAlpha()) return IrsRasConst();
  IrsRasConst a(buf_->alphaBuffer().get());
  a.rect_ = rect_;
  a.offset_ = offset_;
  a.scale_ = 1.0;
  return a;
}

// The colour map gets a view over its whole buffer, unrelated to this view's rectangle, offset and
// scale.
IrsRasConst IrsRasConst::dataView() const {
  if (!buf_) return IrsRasConst();
  return IrsRasConst(buf_->colormap().get());
}

IrsRas IrsRas::duplicate(IrsPixelType pixelType) const {
  held();
  // A pixel type with the id NoPixelTypeId stands for keeping the buffer's own type.
  const IrsPixelType t = pixelType.id() != NoPixelTypeId ? pixelType : buf_->pixelType();
  IgcSmartPointer<IrsBuf> fresh;
  // Only the part under the view is duplicated. The spec gives it in buffer coordinates with scale
  // 1; the view's own corner and scale are put back on the new view below.
  buf_->duplicate(fresh, IrsRasSpec(t, bufferRect(), 1.0));
  IrsRas out(fresh);
  out.translate(rect_.minXY());
  out.setScale(scale_);
  return out;
}

// Stored colour is enough only while the buffer uses no alpha or that alpha is stored too. The
// buffer is asked whether it can change before prepareColorWrite is called, so the refusal comes
// ahead of any change.
void IrsRas::makeWritable() {
  IrsBuf* b = held();
  if (isStored(b->valueCase()) && (!b->usesAlpha() || isStored(b->alphaValueCase()))) return;
  if (!b->canMaterializeColor()) IgcThrowUnsupported(IgcNewWhere("IrsRas", __LINE__), "IrsBuf can't mutate");
  b->prepareColorWrite();
}

// Stricter than makeWritable: alpha must be stored even if the buffer does not use it, so the test
// has no usesAlpha() way out.
void IrsRas::makeAlphaWritable() {
  IrsBuf* b = held();
  if (isStored(b->valueCase()) && isStored(b->alphaValueCase())) return;
  if (!b->canMaterializeAlpha()) IgcThrowUnsupported(IgcNewWhere("IrsRas", __LINE__), "IrsBuf can't mutate");
  b->prepareAlphaWrite();
}

std::ostream& operator<<(std::ostream& os, const IrsRasConst& view) {
  os << "### IrsRas dump:\n";
  os << "rect: " << view.rect() << "  offset:" << view.offset() << "\n";
  if (view.buffer()) view.buffer()->dumpContents(os);
  return os;
}

IgcSmartPointer<IrsBuf>& IrsCreateBuf(IgcSmartPointer<IrsBuf>& out, const IrsRasSpec& spec, bool wantAlpha,
                                      bool wantSolid, IgcSmartPointer<IgcAllocator> allocator) {
  // Solid wins over alpha, and the allocator then goes unused.
  if (wantSolid) return IrsBuf_Solid::create(out, spec);
  // A wish for alpha is dropped without an error when the pixel type takes no matte or is indexed;
  // the caller then gets a plain raster buffer.
  if (wantAlpha && spec.pixelType.takesMatte() && !spec.pixelType.isIndexed())
    return IrsBuf_RasterAlpha::createWithAllocator(out, spec, static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator),
                                                   IgcXY(), IgcXY());
  return IrsBuf_Raster::createWithAllocator(out, spec, static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator),
                                            IgcXY());
}

IrsRas& IrsCreateRas(IrsRas& out, const IrsRasSpec& spec, bool wantAlpha, bool wantSolid,
                     IgcSmartPointer<IgcAllocator> allocator) {
  IgcSmartPointer<IrsBuf> buf;
  IrsCreateBuf(buf, spec, wantAlpha, wantSolid, static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator));
  return place(out, buf, spec);
}

IrsRas IrsCreateRas(const IrsRasSpec& spec, bool wantAlpha, bool wantSolid, IgcSmartPointer<IgcAllocator> allocator) {
  IrsRas out;
  IrsCreateRas(out, spec, wantAlpha, wantSolid, static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator));
  return out;
}

IrsRas IrsCreateRasRaster(const IrsRasSpec& spec, IgcSmartPointer<IgcAllocator> allocator, IgcXY incs) {
  IgcSmartPointer<IrsBuf> buf;
  return placed(
      IrsBuf_Raster::createWithAllocator(buf, spec, static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator), incs),
      spec);
}

IrsRas IrsCreateRasOnMemory(const IrsRasSpec& spec, IgcXY incs, const IrsSamplePtr* firstSample) {
  IgcSmartPointer<IrsBuf> buf;
  return placed(IrsBuf_Raster::createOnMemory(buf, spec, incs, firstSample), spec);
}

IrsRas IrsCreateRasAlpha(const IrsRasSpec& spec, IgcSmartPointer<IgcAllocator> allocator, IgcXY incs, IgcXY alphaIncs) {
  IgcSmartPointer<IrsBuf> buf;
  return placed(IrsBuf_RasterAlpha::createWithAllocator(
                    buf, spec, static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator), incs, alphaIncs),
                spec);
}

IrsRas IrsCreateRasAlphaOnMemory(const IrsRasSpec& spec, IgcXY incs, const IrsSamplePtr* firstSample, IgcXY alphaIncs,
                                 const IrsSamplePtr* firstAlphaSample) {
  IgcSmartPointer<IrsBuf> buf;
  return placed(IrsBuf_RasterAlpha::createOnMemory(buf, spec, incs, firstSample, alphaIncs, firstAlphaSample), spec);
}

IrsRas IrsCreateRasSolidSpec(const IrsRasSpec& spec) {
  IgcSmartPointer<IrsBuf> buf;
  return placed(IrsBuf_Solid::create(buf, spec), spec);
}

IrsRas IrsCreateRasIndexed(const IrsRasSpec& spec, const IrsRasConst& colormap,
                           IgcSmartPointer<IgcAllocator> allocator) {
  // The colour map is a whole buffer: a view of part of one would give
  // index i the colour of another entry. The buffer checks the rest (one
  // row, 1 to 2^bits entries) with the same message.
  IrsBuf* map = colormap.buffer();
  // A null map passes this test and goes on to create() as it is.
  if (map && colormap.bufferRect() != IgcRect(map->dim()))
    IgcThrowUnsupported(IgcNewWhere("IrsRas", __LINE__), "Colormap buffer with wrong rect, pixeltype, or other");
  IgcSmartPointer<IrsBuf> buf;
  return placed(IrsBuf_Indexed::create(buf, spec, map, static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator)), spec);
}

IrsRas IrsRasCopyWithIncs(const IrsRasConst& view, IgcXY incs, IgcSmartPointer<IgcAllocator> allocator) {
  // Alpha that counts goes into an alpha plane with the natural increments
  // of the copy's matte type over the view's width.
  if (view.usesAlpha())
    return IrsRasCopyWithAlphaIncs(view, incs, IgcXY(), static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator));
  // Reached only when the view's alpha does not count, so a raster without an alpha plane is
  // enough here.
  IrsRas out = IrsCreateRasRaster(view.spec(), static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator), incs);
  out.copy(view);
  return out;
}

IrsRas IrsRasCopyWithAlphaIncs(const IrsRasConst& view, IgcXY incs, IgcXY alphaIncs,
                               IgcSmartPointer<IgcAllocator> allocator) {
  IrsRas out = IrsCreateRasAlpha(view.spec(), static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator), incs, alphaIncs);
  out.copy(view);
  return out;
}

IrsRas IrsRasConvertedCopy(const IrsRasConst& view, IrsPixelType pixelType, IgcSmartPointer<IgcAllocator> allocator) {
  IrsRas out;
  // Alpha is asked for only if the view uses it, and IrsCreateBuf may still leave it out for the
  // target type.
  IrsCreateRas(out, IrsRasSpec(pixelType, view.rect(), view.scale()), view.usesAlpha(), false,
               static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator));
  out.convert(view, 1);
  return out;
}

IrsRas IrsRasPremultipliedCopy(const IrsRasConst& view, bool premultiplied, IgcSmartPointer<IgcAllocator> allocator) {
  // A conversion between the two forms of a type copies the samples as
  // stored, so it would only relabel them: the copy keeps the view's type and
  // then rewrites its own samples by its alpha.
  IrsRas out = IrsRasConvertedCopy(view, view.pixelType(), static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator));
  out.setPremultiplied(premultiplied);
  return out;
}

IrsRas IrsRasDecodedCopy(const IrsRasConst& view, IgcSmartPointer<IgcAllocator> allocator) {
  IgcSmartPointer<IrsBuf> decoded;
  if (!view.buffer()) IgcThrowLogicError(IgcNewWhere("IrsRas", __LINE__), "IrsRas without buffer");
  view.buffer()->copyToRaster(decoded, static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator));
  // Same rect, offset and scale over the decoded buffer.
  IrsRas placed(decoded);
  // Buffer pixel (0, 0) lies at view coordinate minus offset. With an offset of 5 the decoded view
  // starts at x = -5 and gets offset 5 in turn, so cutting out view.rect() next finds the same
  // pixels as in the source.
  placed.moveTo(IgcXY() - view.offset());
  IrsRas sub(placed, view.rect());
  sub.setScale(view.scale());
  return sub;
}

IrsRas IrsRasWithIncs(const IrsRasConst& view, IgcXY incs, IgcSmartPointer<IgcAllocator> allocator) {
  // With matching increments no copy is made and the allocator goes unused, so callers must not
  // count on a buffer of their own. The same holds for the three functions below.
  if (view.increments() == incs) return IrsRas(view);
  return IrsRasCopyWithIncs(view, incs, static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator));
}

IrsRas IrsRasInPixelType(const IrsRasConst& view, IrsPixelType pixelType, IgcSmartPointer<IgcAllocator> allocator) {
  if (view.pixelType() == pixelType) return IrsRas(view);
  return IrsRasConvertedCopy(view, pixelType, static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator));
}

IrsRas IrsRasInPremultiplied(const IrsRasConst& view, bool premultiplied, IgcSmartPointer<IgcAllocator> allocator) {
  if (view.pixelType().isPremultiplied() == premultiplied) return IrsRas(view);
  return IrsRasPremultipliedCopy(view, premultiplied, static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator));
}

IrsRas IrsRasDecoded(const IrsRasConst& view, IgcSmartPointer<IgcAllocator> allocator) {
  if (!view.buffer()) IgcThrowLogicError(IgcNewWhere("IrsRas", __LINE__), "IrsRas without buffer");
  // Only the encoded case is decoded. Other buffers come back as they are, stored or not, so a
  // caller who wants to write still needs makeWritable.
  if (view.buffer()->valueCase() != Encoded) return IrsRas(view);
  return IrsRasDecodedCopy(view, static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator));
}
