/*
 * Gives access to image properties kept in a bag, which is the object's own, an inherited one or a
 * shared default. Until the properties are settled, the getters look each value up in the bag.
 * settle adds missing defaults, copies the values into fields and locks the bag, and from then on
 * the getters use the fields, so values have to be put in before it.
 */
#include "ImfCore/ImfImageProps.h"

#include <cmath>
#include <limits>

#include "Igc/IgcKeys.h"
#include "Irs/IrsBagItems.h"

const IgcBag* ImfImageProps::defaultBag() {
  // Built once, whichever thread reads first; released at process exit.
  static const IgcSmartPointer<IgcBag> bag = [] {
    IgcSmartPointer<IgcBag> b = IgcBag::create();
    b->setLocked();
    return b;
  }();
  return bag.get();
}

const IgcBag* ImfImageProps::readBag() const {
  if (own_) return own_.get();
  if (inherited_) return inherited_.get();
  return defaultBag();
}

IgcBag* ImfImageProps::writableBag() {
  if (!own_) {
    // The inherited bag becomes the parent of the new one, so it must be passed on before
    // inherited_ is released.
    own_ = IgcBag::create(inherited_.get());
    inherited_.release();
  }
  return own_.get();
}

// An own bag hides inherited_ from readBag, so in that case the inherited bag is hung in as its
// parent instead.
void ImfImageProps::setInherited(const IgcBag* bag) {
  if (own_) {
    own_->setParent(bag);
    return;
  }
  inherited_ = bag;
}

// The item may hold the type as an int or as an IrsPixelType. A missing bag or item gives the
// fallback; an item of another kind throws.
IrsPixelType ImfImageProps::pixelTypeIn(const IgcBag* bag, IrsPixelType fallback) {
  if (!bag) return fallback;
  IgcBagItem_* item = bag->find(IgcKey_ImagePixelType::id());
  if (!item) return fallback;
  if (auto* asInt = dynamic_cast<IgcBagItemT_<int>*>(item)) return IrsPixelType(asInt->value());
  if (auto* asType = dynamic_cast<IgcBagItemT_<IrsPixelType>*>(item)) return asType->value();
  throw new IgcEx_BagItemType(IgcNewWhere("ImfImageProps", __LINE__), IgcKey_ImagePixelType::id());
}

void ImfImageProps::settle() {
  const IgcBag* bag = readBag();
  if (!bag->find(IgcKey_ImageOrder::id()))
    writableBag()->put(new IgcBagItem_ImfTileAddrSpatialOrder(IgcKey_ImageOrder::id(), ImfTileAddrSpatialOrder()));
  // readBag is asked anew, because the put before may have created an own bag that takes the place
  // of the one read first.
  if (!readBag()->find(IgcKey_ImageDpi::id()))
    writableBag()->put(new IgcBagItem_IgcFXY(IgcKey_ImageDpi::id(), IgcFXY(0.0, 0.0)));
  if (!readBag()->find(IgcKey_ImagePosition::id()))
    writableBag()->put(new IgcBagItem_IgcXY(IgcKey_ImagePosition::id(), IgcXY(0, 0)));

  // Forces an own bag even if no default was missing, so that the lock below never falls on the
  // inherited or the shared one.
  IgcBag* own = writableBag();
  dim_ = IgcBagValueOr(own, IgcKey_ImageDim::id(), dim_);
  position_ = IgcBagValueOr(own, IgcKey_ImagePosition::id(), position_);
  dpi_ = IgcBagValueOr(own, IgcKey_ImageDpi::id(), dpi_);
  pixelType_ = pixelTypeIn(own, pixelType_);
  fileFormat_ = IgcBagValueOr(own, IgcKey_ImageFileFormat::id(), fileFormat_);
  order_ = IgcBagValueOr(own, IgcKey_ImageOrder::id(), order_);
  own->setLocked();
  // Stored last and with release order, so a thread that reads true with acquire order also sees
  // the fields.
  cacheValid_.store(true, std::memory_order_release);
}

IgcXY ImfImageProps::dim() const {
  return isSettled() ? dim_ : IgcBagValueOr(readBag(), IgcKey_ImageDim::id(), dim_);
}

IgcXY ImfImageProps::position() const {
  return isSettled() ? position_ : IgcBagValueOr(readBag(), IgcKey_ImagePosition::id(), position_);
}

IgcFXY ImfImageProps::dpi() const {
  return isSettled() ? dpi_ : IgcBagValueOr(readBag(), IgcKey_ImageDpi::id(), dpi_);
}

IrsPixelType ImfImageProps::pixelType() const { return isSettled() ? pixelType_ : pixelTypeIn(readBag(), pixelType_); }

int32_t ImfImageProps::fileFormat() const {
  return isSettled() ? fileFormat_ : IgcBagValueOr(readBag(), IgcKey_ImageFileFormat::id(), fileFormat_);
}

ImfTileAddrSpatialOrder ImfImageProps::order() const {
  return isSettled() ? order_ : IgcBagValueOr(readBag(), IgcKey_ImageOrder::id(), order_);
}

IgcXY ImfImageProps::dimAtScale(double scale) const {
  IgcXY d = dim();
  if (scale == 1.0) return d;
  auto side = [scale](int v) {
    // Rounds up so that a partly covered pixel counts: 101 at scale 0.5 is 50.5 and becomes 51.
    // Casting a double beyond the int range is undefined, hence the clamp to plus or minus
    // 2147483647.
    double s = std::ceil(double(v) * scale);
    constexpr double kMax = std::numeric_limits<int>::max();
    return s >= kMax ? std::numeric_limits<int>::max() : s <= -kMax ? -std::numeric_limits<int>::max() : int(s);
  };
  return IgcXY(side(d.x), side(d.y));
}
