/*
 * Ends a libjpeg object's life at most once and turns its failures into exceptions, destroying the
 * object before fail throws.
 */
#include "IgcFf/Jpeg/IgcJpegObject.h"

namespace {
constexpr int kRefusalLine = 87;
}  // namespace

void IgcJpegObject::destroy() noexcept {
  if (!alive_) return;
  alive_ = false;
  detach();
  jpeg_destroy(info_);
}

void IgcJpegObject::checkAlive() const {
  if (!alive_) IgcThrowLogicError(IgcNewWhere("jerror.cpp", kRefusalLine), usedAfterError_);
}

void IgcJpegObject::fail() {
  // Taken out first, so a parked exception is thrown on itself, ahead of thrower_ and the plain
  // message.
  IgcException* pending = err_.pending;
  err_.pending = nullptr;
  destroy();
  if (pending) throw pending;
  if (thrower_) thrower_(err_.message);
  IgcThrowLogicError(IgcNewWhere("jerror.cpp", kRefusalLine), err_.message);
}

void IgcJpegObject::createFailed() { IgcThrowLogicError(IgcNewWhere("jerror.cpp", kRefusalLine), err_.message); }
