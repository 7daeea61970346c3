/*
 * Makes one raster in the target's pixel type and puts it at the region on each delivery.
 */
#include "api/UserViewPort.h"

UserViewPort::UserViewPort(TwDisplayBuffer* target, const IgcRect& region, double scale)
    : target_(target), region_(region), scale_(scale) {
  raster_ = IrsCreateRasRaster(IrsRasSpec(target->pixelType(), region, scale));
}

void UserViewPort::deliverStrip() { target_->put(region_, raster_); }
