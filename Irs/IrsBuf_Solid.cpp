/*
 * Represents a raster whose pixels all have one value by storing a single colour block and a
 * single alpha block. Accesses hand out a pointer to the block with zero steps, so every position
 * reads the same samples; changes go through fills of the whole rectangle. solidBufD holds codes
 * as stored, inverted for inverted types, while fills and reads use uninverted values, so each
 * crossing inverts. Premultiplication and type conversion are left to IrsPixelValue. The read-only
 * class reuses the reading side and refuses changes, and the functions at the end wrap either kind
 * in a placed raster.
 */
#include "Irs/IrsBuf_Solid.h"

#include <cstring>
#include <ostream>

#include "Igc/IgcException.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsPixelLoops.h"
#include "Irs/IrsPixelValue.h"
#include "Irs/IrsRas.h"
#include "Irs/IrsSwitch.h"

using namespace Irs;

namespace {

constexpr const char* kSolidOp = "Unsupported operation on solid buffer";

// The text is the same for every refusal, so the line passed in is what tells them apart.
[[noreturn]] void refuseSolid(int line) { IgcThrowUnsupported(IgcNewWhere("IrsBuf_Solid", line), kSolidOp); }
[[noreturn]] void refuseReadOnly(int line) {
  IgcThrowUnsupported(IgcNewWhere("IrsBuf_Solid.h", line), "IrsBuf: Illegal call or undefined virtual");
}

using IrsBufDetail::componentCount;

// Zero, One or Solid for the first n samples of a block, by the map's zero
// and full-scale codes.
ValueCase caseOf(const IrsSamples& b, Map map, int n) {
  // The sample type follows from the map, which fixes how wide the n compared samples are;
  // anything in the block beyond them does not influence the result.
  const IgcDataTypeId dt =
      IrsSwitchMapNoInd(map, [](auto tag) { return IrsMapTraits<decltype(tag)::value>::dataType; });
  IrsSamples zero, one;
  zero.setZero(map);
  one.setOne(map);
  // With three components (0,0,0) is Zero, while (0,0,1) fails both comparisons and is Solid.
  if (b.equals(zero, dt, n)) return Zero;
  if (b.equals(one, dt, n)) return One;
  return Solid;
}

// The first sample of a block as the access's pointer.
void firstOf(const IrsPixelType& t, const IrsSamples& block, IrsSamplePtr& first) {
  // The empty dispatch raises for a data type without a case, before a pointer is handed out.
  IrsSwitchDataType(IrsBufDetail::dataTypeOf(t), [](auto) {});
  // The access pointer type is not const, hence the cast; beginAccess() and beginAlphaAccess()
  // turn mutating writes away before they get here.
  first = IrsSamplePtr(const_cast<uint8_t*>(block.bytes()), 0);
}

}  // namespace

IrsBuf_Solid::IrsBuf_Solid(const IrsRasSpec& spec, const IrsSamples* color, const IrsSamples* alpha) {
  init(spec, color, alpha);
}

IrsBuf_Solid::IrsBuf_Solid(const IrsPixelValue& value, const IgcRect& rect) {
  const IrsPixelType t = value.pixelType();
  IrsSamples color = value.colorSamples();
  // The value's colour samples are already in stored form and init() inverts once more for
  // inverted types. Inverting here cancels that, so the codes arrive in solidBufD unchanged.
  if (t.isInverted()) color.invert(t.componentMap(0));
  // The rectangle supplies the size only; its position is not kept in the buffer.
  init(IrsRasSpec(t, rect, 1.0), &color, &value.matteSamples());
}

void IrsBuf_Solid::init(const IrsRasSpec& spec, const IrsSamples* color, const IrsSamples* alpha) {
  const IrsPixelType t = spec.pixelType;
  if (!IrsDataTypeBuilt(IrsBufDetail::dataTypeOf(t)))
    IgcThrowUnsupported(IgcNewWhere("IrsBuf_Solid", __LINE__), "Unsupported IgcDataTypeId");
  if (t.isIndexed()) IgcThrowUnsupported(IgcNewWhere("IrsBuf_Solid", __LINE__), "Unexpected IrsPixeltype");
  flagsD = 0;
  pixelTypeD = t;
  dimD = spec.rect.size();
  const Map map = t.componentMap(0);
  // Without a colour argument the value is zero in uninverted terms. For an inverted type the
  // inversion below stores this as the full-scale code, which valueCase() reports as Zero again.
  solidBufD.setZero(map);
  solidAlphaD.setOne(t.matteType().componentMap(0));
  // Has to come before the alpha argument is looked at, because alphaEnabled() depends on this
  // flag. For a type without a matte the argument is ignored and alpha stays at full scale.
  if (t.takesMatte()) flagsD |= kAlphaEnabled;
  if (color) solidBufD = *color;
  if (t.isInverted()) solidBufD.invert(map);
  if (alpha && alphaEnabled()) solidAlphaD = *alpha;
}

IgcSmartPointer<IrsBuf>& IrsBuf_Solid::create(IgcSmartPointer<IrsBuf>& out, const IrsRasSpec& spec,
                                              const IrsSamples* color, const IrsSamples* alpha) {
  out = new IrsBuf_Solid(spec, color, alpha);
  return out;
}

IgcSmartPointer<IrsBuf>& IrsBuf_SolidReadOnly::createFromValue(IgcSmartPointer<IrsBuf>& out, const IrsPixelValue& value,
                                                               const IgcRect& rect) {
  out = new IrsBuf_SolidReadOnly(value, rect);
  return out;
}

// Matte types are left out here just as setPremultiplied() returns early for them.
bool IrsBuf_Solid::canSetPremultiplied() const { return pixelTypeD.colorGroup() != CG_Matte; }

IrsPixelValue IrsBuf_Solid::value() const {
  IrsPixelValue v(pixelTypeD);
  // setSamples() is given uninverted colour, so the stored codes are converted in a copy first.
  IrsSamples color = solidBufD;
  if (pixelTypeD.isInverted()) color.invert(pixelTypeD.componentMap(0));
  v.setSamples(solidAlphaD, color);
  return v;
}

void IrsBuf_Solid::setPremultiplied(bool premultiplied) {
  if (pixelTypeD.isPremultiplied() == premultiplied || pixelTypeD.colorGroup() == CG_Matte) return;
  // The pixel value does the arithmetic and refuses (a missing partner, a
  // map without a case) before anything here changes.
  IrsPixelValue v = value();
  if (premultiplied)
    v.premultiply();
  else
    v.unpremultiply();
  // Taken over without an inversion, since colorSamples() returns stored form. Samples and type
  // are replaced after the arithmetic has succeeded, so a refusal leaves the old pair together.
  solidBufD = v.colorSamples();
  pixelTypeD = v.pixelType();
}

void IrsBuf_Solid::setColorSpace(IgcSmartPointer<CvxColorSpace> cs) {
  colorSpaceD = static_cast<IgcSmartPointer<CvxColorSpace>&&>(cs);
}

// The stored codes stay and just their meaning flips: a buffer whose valueCase() was Zero reports
// One afterwards.
void IrsBuf_Solid::invertMatte() {
  IrsPixelType t = pixelTypeD;
  t.toggleInverted();
  pixelTypeD = t;
}

void IrsBuf_Solid::setPixelType(IrsPixelType t) { pixelTypeD = t; }

// With one value there are no samples or steps to turn. A quarter turn of 4 x 3 pixels leaves the
// same value with size 3 x 4.
void IrsBuf_Solid::reorient(IgcSymmetry s) { dimD = IrsReorientLayout(s, dimD, IgcXY()).dim; }

ValueCase IrsBuf_Solid::valueCase() const {
  // The comparison works on stored codes, so for an inverted type Zero and One change places
  // below; Solid is the same either way.
  const ValueCase v = caseOf(solidBufD, pixelTypeD.componentMap(0), componentCount(pixelTypeD));
  if (!pixelTypeD.isInverted() || v == Solid) return v;
  return v == Zero ? One : Zero;
}

ValueCase IrsBuf_Solid::alphaValueCase() const {
  // The matte type's own map: a DS228 type's alpha is plain 8-bit.
  const IrsPixelType m = mattePixelType();
  return caseOf(solidAlphaD, m.componentMap(0), componentCount(m));
}

void IrsBuf_Solid::beginAccess(IrsBufAccess& record, const IgcRect&, IgcXY, IrsSamplePtr& first, IgcXY& incs) {
  // A write through the pointer would change every pixel at once. A write access that declares it
  // will not mutate is let through.
  if (record.isWrite() && !record.isNoMutate()) refuseSolid(__LINE__);
  firstOf(pixelTypeD, solidBufD, first);
  // Zero steps keep any walk over the rectangle on the one stored pixel, which is why rectangle
  // and position are not used.
  incs = IgcXY();
}

void IrsBuf_Solid::beginAlphaAccess(IrsBufAccess& record, const IgcRect&, IgcXY, IrsSamplePtr& first, IgcXY& incs) {
  if (record.isWrite() && !record.isNoMutate()) refuseSolid(__LINE__);
  firstOf(pixelTypeD, solidAlphaD, first);
  incs = IgcXY();
}

// One value cannot describe a partial change. A 4 x 3 buffer accepts (0,0)-(4,3) and refuses
// (0,0)-(4,2), and a larger rectangle is refused too, not clipped.
void IrsBuf_Solid::requireWhole(const IgcRect& r) const {
  if (!(r == IgcRect(dimD))) refuseSolid(__LINE__);
}

void IrsBuf_Solid::fillAlpha(const IgcRect& r, const IrsSamples& alpha) {
  // Tested before the rectangle: with alpha disabled even a partial fill returns quietly instead
  // of raising.
  if (!alphaEnabled()) return;
  requireWhole(r);
  solidAlphaD = alpha;
}

void IrsBuf_Solid::fillAlphaSample(const IgcRect& r, const IrsSample& alpha) {
  if (!alphaEnabled()) return;
  requireWhole(r);
  std::memcpy(solidAlphaD.bytes(), alpha.bytes(), IrsSample::kBytes);
}

IgcSmartPointer<IrsBuf>& IrsBuf_Solid::duplicate(IgcSmartPointer<IrsBuf>& out, const IrsRasSpec& spec) {
  IrsPixelValue v = value();
  // Conversion happens on the single value, so its cost does not depend on the size of the
  // rectangle.
  v.convertTo(spec.pixelType);
  IrsSamples color = v.colorSamples();
  // Undoes in advance the inversion that init() applies to its colour argument, as in the
  // constructor from a pixel value.
  if (spec.pixelType.isInverted()) color.invert(spec.pixelType.componentMap(0));
  IgcSmartPointer<IrsBuf> fresh;
  // The copy of a read-only buffer is read-only as well.
  if (isReadOnly())
    fresh = new IrsBuf_SolidReadOnly(spec, &color, &v.matteSamples());
  else
    fresh = new IrsBuf_Solid(spec, &color, &v.matteSamples());
  out = fresh;
  return out;
}

void IrsBuf_Solid::fill(const IgcRect& r, const IrsSamples& value) {
  // Checked first, so a refused fill leaves the colour as it was.
  requireWhole(r);
  IrsSamples copy = value;
  if (pixelTypeD.isInverted()) copy.invert(pixelTypeD.componentMap(0));
  solidBufD = copy;
}

void IrsBuf_Solid::readSample(IgcPos position, IrsSample& sample, int component) const {
  // Outside the buffer, and for a component out of range, the caller's sample is left unchanged.
  if (!rect().containsPoint(position.x, position.y)) return;
  if (component < 0 || component >= componentCount(pixelTypeD)) return;
  const IgcDataTypeId dt = IrsBufDetail::dataTypeOf(pixelTypeD);
  // The sample is extracted before it is inverted, so solidBufD itself stays in stored form.
  IrsSample s = solidBufD.sample(component, dt);
  if (pixelTypeD.isInverted()) s.invert(pixelTypeD.componentMap(0));
  sample = s;
}

void IrsBuf_Solid::readPixelValue(IgcPos position, IrsSamples& value) const {
  if (!rect().containsPoint(position.x, position.y)) return;
  IrsSamples v = solidBufD;
  if (pixelTypeD.isInverted()) v.invert(pixelTypeD.componentMap(0));
  value = v;
}

void IrsBuf_Solid::readAlphaSample(IgcPos position, IrsSample& alpha) const {
  if (!rect().containsPoint(position.x, position.y)) return;
  std::memcpy(alpha.bytes(), solidAlphaD.bytes(), IrsSample::kBytes);
}

void IrsBuf_Solid::readAlphaValue(IgcPos position, IrsSamples& alpha) const {
  if (!rect().containsPoint(position.x, position.y)) return;
  alpha = solidAlphaD;
}

void IrsBuf_Solid::dumpAscii(std::ostream& os, const char* label) const {
  auto line = [&os] {
    os << "\n";
    os.flush();
  };
  line();
  line();
  // className() instead of fixed text, because the read-only class is dumped by this code too.
  os << "ASCII DUMP OF " << className() << ": " << (label ? label : "");
  line();
  os << "pixelTypeD:  " << pixelTypeD.name();
  line();
  os << "dimD:  " << dimD;
  line();
  os << "solidBufD (as bytes): ";
  IrsBufDetail::dumpBytes(os, solidBufD.bytes(), IrsSamples::kBytes);
  line();
  os << "solidAlphaD (as bytes): ";
  IrsBufDetail::dumpBytes(os, solidAlphaD.bytes(), IrsSamples::kBytes);
  line();
  os << "alphaEnabledFlag():  " << (alphaEnabled() ? 1 : 0);
  line();
}

std::ostream& IrsBuf_Solid::dumpContents(std::ostream& os) const {
  os << "### " << className() << " dump:\n";
  os.flush();
  os << "All pixels:\n";
  os.flush();
  IrsBufDetail::requireOwned(this);
  // One pixel stands for all.
  const IrsRasConst view(IrsRasConst(const_cast<IrsBuf_Solid*>(this)), IgcRect(0, 0, 1, 1));
  IrsSwitchDataType(IrsBufDetail::dataTypeOf(pixelTypeD), [&](auto tag) {
    using K = IrsSampleKind<decltype(tag)::value>;
    // The row width passed is 1, to match the view of one pixel.
    IrsDumpContentsOp<K> op{pixelTypeD.numComponents(), pixelTypeD.isInverted(), 1, &os};
    IrsForEachPixelConst<K>(view, op);
  });
  return os;
}

// Overrides that would change the buffer raise at once, before any argument is looked at.
void IrsBuf_SolidReadOnly::setPremultiplied(bool) { refuseReadOnly(__LINE__); }
void IrsBuf_SolidReadOnly::setColorSpace(IgcSmartPointer<CvxColorSpace>) { refuseReadOnly(__LINE__); }
void IrsBuf_SolidReadOnly::invertMatte() { refuseReadOnly(__LINE__); }
void IrsBuf_SolidReadOnly::setPixelType(IrsPixelType) { refuseReadOnly(__LINE__); }
void IrsBuf_SolidReadOnly::reorient(IgcSymmetry) { refuseReadOnly(__LINE__); }
void IrsBuf_SolidReadOnly::fillAlpha(const IgcRect&, const IrsSamples&) { refuseReadOnly(__LINE__); }
void IrsBuf_SolidReadOnly::fillAlphaSample(const IgcRect&, const IrsSample&) { refuseReadOnly(__LINE__); }
void IrsBuf_SolidReadOnly::fill(const IgcRect&, const IrsSamples&) { refuseReadOnly(__LINE__); }

void IrsBuf_SolidReadOnly::beginAccess(IrsBufAccess& record, const IgcRect& r, IgcXY p, IrsSamplePtr& first,
                                       IgcXY& incs) {
  // Stricter than the base class: a write access is refused even when it declares that it will not
  // mutate.
  if (record.isWrite()) refuseSolid(__LINE__);
  IrsBuf_Solid::beginAccess(record, r, p, first, incs);
}

void IrsBuf_SolidReadOnly::beginAlphaAccess(IrsBufAccess& record, const IgcRect& r, IgcXY p, IrsSamplePtr& first,
                                            IgcXY& incs) {
  if (record.isWrite()) refuseSolid(__LINE__);
  IrsBuf_Solid::beginAlphaAccess(record, r, p, first, incs);
}

namespace {
// A buffer knows its size but not where it lies, so position and scale are set on the raster
// around it.
IrsRas placed(const IgcSmartPointer<IrsBuf>& buf, const IgcRect& rect, double scale) {
  IrsRas out(buf);
  out.translate(rect.minXY());
  out.setScale(scale);
  return out;
}
}  // namespace

IrsRas IrsCreateRasSolid(const IrsPixelValue& value, const IgcRect& rect, double scale) {
  IgcSmartPointer<IrsBuf> buf = new IrsBuf_Solid(value, rect);
  return placed(buf, rect, scale);
}

IrsRas IrsCreateRasSolidReadOnly(const IrsPixelValue& value, const IgcRect& rect, double scale) {
  IgcSmartPointer<IrsBuf> buf;
  IrsBuf_SolidReadOnly::createFromValue(buf, value, rect);
  return placed(buf, rect, scale);
}
