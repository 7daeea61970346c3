#pragma once
// The window port of a client view: its own raster over the display area of
// one tile, in the display's pixel type, put into the display buffer when
// delivered.

#include "Igc/IgcRect.h"
#include "ImfView/ImfWindowPort.h"
#include "api/TwDisplayBuffer.h"

class UserViewPort : public ImfWindowPort {
 public:
  UserViewPort(TwDisplayBuffer* target, const IgcRect& region, double scale);

  void deliverStrip() override;
  double scale() const override { return scale_; }

 private:
  TwDisplayBuffer* target_;
  IgcRect region_;
  double scale_;
};
