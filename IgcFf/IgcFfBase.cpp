/*
 * Keeps an image's attributes as keyed items in a property bag, next to a counted pointer to its
 * raw file. Each setter puts a new item into the bag, and finish() locks the bag and marks the
 * object done, so attributes belong before that call.
 */
#include "IgcFf/IgcFfBase.h"

#include "Igc/IgcKeys.h"

IgcFfBase::IgcFfBase() : props_(IgcBag::create()) {}

// The copy gets a new bag created from the other's, but points to the same file object.
IgcFfBase::IgcFfBase(const IgcFfBase& other) : IgcFf_Types(other), props_(IgcBag::create(other.props_.get())) {
  file_.set(other.file_.get());
}

IgcFfBase::~IgcFfBase() {
  // Releases the bag before the file, whatever the declaration order of the members.
  props_.release();
  file_.release();
}

void IgcFfBase::file(IgcSmartPointer<IgcFileRaw>& out) const {
  out.release();
  out.set(file_.get());  // a file whose count fell below -1 is not taken
}

void IgcFfBase::finish() {
  // The test lets finish() be called again without locking twice.
  if (!props_->isLocked()) props_->setLocked();
  done_ = 1;
}

IgcSmartPointer<IgcBag>& IgcFfBase::props(IgcSmartPointer<IgcBag>& out) const {
  out.assign(props_.get());
  return out;
}

void IgcFfBase::setFile(IgcFileRaw* file) {
  IgcSmartPointer<IgcFileRaw> held;
  // The new file is held before the old one is let go, so passing the current file again cannot
  // drop its last reference.
  held.set(file);
  file_ = std::move(held);
}

IgcRect IgcFfBase::bounds() const {
  const IgcXY d = dim();
  // Starts at the origin: 640 by 480 gives (0, 0, 640, 480).
  return IgcRect(0, 0, d.x, d.y);
}

void IgcFfBase::setDpi(double x, double y) { props_->put(new IgcBagItem_IgcFXY(IgcKey_ImageDpi::id(), IgcFXY(x, y))); }
void IgcFfBase::setPixelType(IrsPixelType type) {
  props_->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), type));
}
void IgcFfBase::setFileDepth(int depth) { props_->put(new IgcBagItem_int(IgcKey_ImageFileDepth::id(), depth)); }
void IgcFfBase::setDim(int width, int height) {
  // Size and rectangle are separate items that must agree, so they are set together.
  props_->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(width, height)));
  props_->put(new IgcBagItem_IgcRect(IgcKey_ImageRectXxx::id(), IgcRect(0, 0, width, height)));
}
void IgcFfBase::setHasAlpha(bool on) { props_->put(new IgcBagItem_bool(IgcKey_ImageHasAlpha::id(), on)); }
void IgcFfBase::setDoAlpha(bool on) { props_->put(new IgcBagItem_bool(IgcKey_ImageDoAlpha::id(), on)); }
void IgcFfBase::setColorMap(IrsRas map) {
  props_->put(new IgcBagItem_IrsRas(IgcKey_ImageColorMap::id(), map));
  map = IrsRas();
}
void IgcFfBase::setFileFormat(int code) { props_->put(new IgcBagItem_int(IgcKey_ImageFileFormat::id(), code)); }
void IgcFfBase::setTransIndexColor(int color) {
  props_->put(new IgcBagItem_int(IgcKey_ImageTransIndexColor::id(), color));
}
void IgcFfBase::setDitherType(int type) { props_->put(new IgcBagItem_int(IgcKey_ImageDitherType::id(), type)); }
void IgcFfBase::setDoInterlace(bool on) { props_->put(new IgcBagItem_bool(IgcKey_ImageDoInterlace::id(), on)); }
void IgcFfBase::setTransIndex(int index) { props_->put(new IgcBagItem_int(IgcKey_ImageTransIndex::id(), index)); }
void IgcFfBase::setNumAlphaChannels(int count) {
  props_->put(new IgcBagItem_int(IgcKey_ImageNumAlphaChannels::id(), count));
}
