#include "Irs/IrsRas.h"

#include <ostream>

#include "Igc/IgcException.h"
#include "Irs/IrsBuf_Raster.h"
#include "Irs/IrsBuf_RasterAlpha.h"
#include "Irs/IrsBuf_Solid.h"

using namespace Irs;

namespace {

bool isStored(ValueCase v) { return v == Raster || v == RasterInv; }

// Places a view made over a whole new buffer at the IrsRasSpec's rectangle.
IrsRas& place(IrsRas& out, const IgcSmartPointer<IrsBuf>& buf, const IrsRasSpec& spec) {
  out = IrsRas(buf);
  out.translate(spec.rect.minXY());
  out.setScale(spec.scale);
  return out;
}

}  // namespace

void IrsRasConst::raiseEmpty() { IgcThrowLogicError(IgcNewWhere("IrsRas", __LINE__), "IrsRas without buffer"); }

IrsRasConst::IrsRasConst(IrsBuf* buf) noexcept : buf_(buf) {
  if (buf) rect_ = IgcRect(buf->dim());
}

IgcRect IrsRasConst::accessibleRect() const {
  if (!buf_) return IgcRect(rect_.minXY(), rect_.minXY());
  IgcRect r = rect_;
  r &= buf_->rect() - offset_;
  return r;
}

void IrsRasConst::moveTo(IgcXY point) noexcept {
  const IgcXY d = point - rect_.minXY();
  rect_ += d;
  offset_ -= d;
}

IrsRasConst IrsRasConst::alpha() const {
  if (!buf_ || !buf_->hasAlpha()) return IrsRasConst();
  IrsRasConst a(buf_->alphaBuffer().get());
  a.rect_ = rect_;
  a.offset_ = offset_;
  a.scale_ = 1.0;
  return a;
}

IrsRasConst IrsRasConst::dataView() const {
  if (!buf_) return IrsRasConst();
  return IrsRasConst(buf_->colormap().get());
}

IrsRas IrsRas::duplicate(IrsPixelType pixelType) const {
  held();
  const IrsPixelType t = pixelType.id() != NoPixelTypeId ? pixelType : buf_->pixelType();
  IgcSmartPointer<IrsBuf> fresh;
  buf_->duplicate(fresh, IrsRasSpec(t, bufferRect(), 1.0));
  IrsRas out(fresh);
  out.translate(rect_.minXY());
  out.setScale(scale_);
  return out;
}

void IrsRas::makeWritable() {
  IrsBuf* b = held();
  if (isStored(b->valueCase()) && (!b->usesAlpha() || isStored(b->alphaValueCase()))) return;
  if (!b->canMaterializeColor()) IgcThrowUnsupported(IgcNewWhere("IrsRas", __LINE__), "IrsBuf can't mutate");
  b->prepareColorWrite();
}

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
  if (wantSolid) return IrsBuf_Solid::create(out, spec);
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
  IrsBuf_Raster::createWithAllocator(buf, spec, static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator), incs);
  IrsRas out;
  return place(out, buf, spec);
}

IrsRas IrsCreateRasOnMemory(const IrsRasSpec& spec, IgcXY incs, const IrsSamplePtr* firstSample) {
  IgcSmartPointer<IrsBuf> buf;
  IrsBuf_Raster::createOnMemory(buf, spec, incs, firstSample);
  IrsRas out;
  return place(out, buf, spec);
}

IrsRas IrsRasCopyWithIncs(const IrsRasConst& view, IgcXY incs, IgcSmartPointer<IgcAllocator> allocator) {
  // A source whose alpha counts needs a buffer with an alpha plane.
  if (view.usesAlpha())
    IgcThrowUnsupported(IgcNewWhere("IrsRas", __LINE__), "IrsBuf: Illegal call or undefined virtual");
  IrsRas out = IrsCreateRasRaster(view.spec(), static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator), incs);
  out.copy(view);
  return out;
}

IrsRas IrsRasConvertedCopy(const IrsRasConst& view, IrsPixelType pixelType, IgcSmartPointer<IgcAllocator> allocator) {
  IrsRas out;
  IrsCreateRas(out, IrsRasSpec(pixelType, view.rect(), view.scale()), view.usesAlpha(), false,
               static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator));
  out.convert(view, 1);
  return out;
}

IrsRas IrsRasDecodedCopy(const IrsRasConst& view, IgcSmartPointer<IgcAllocator> allocator) {
  IgcSmartPointer<IrsBuf> decoded;
  if (!view.buffer()) IgcThrowLogicError(IgcNewWhere("IrsRas", __LINE__), "IrsRas without buffer");
  view.buffer()->copyToRaster(decoded, static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator));
  // Same rect, offset and scale over the decoded buffer.
  IrsRas placed(decoded);
  placed.moveTo(IgcXY() - view.offset());
  IrsRas sub(placed, view.rect());
  sub.setScale(view.scale());
  return sub;
}

IrsRas IrsRasWithIncs(const IrsRasConst& view, IgcXY incs, IgcSmartPointer<IgcAllocator> allocator) {
  if (view.increments() == incs) return IrsRas(view);
  return IrsRasCopyWithIncs(view, incs, static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator));
}

IrsRas IrsRasInPixelType(const IrsRasConst& view, IrsPixelType pixelType, IgcSmartPointer<IgcAllocator> allocator) {
  if (view.pixelType() == pixelType) return IrsRas(view);
  return IrsRasConvertedCopy(view, pixelType, static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator));
}

IrsRas IrsRasDecoded(const IrsRasConst& view, IgcSmartPointer<IgcAllocator> allocator) {
  if (!view.buffer()) IgcThrowLogicError(IgcNewWhere("IrsRas", __LINE__), "IrsRas without buffer");
  if (view.buffer()->valueCase() != Encoded) return IrsRas(view);
  return IrsRasDecodedCopy(view, static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator));
}
