#pragma once
// The notice with which a view and its layers tell their receivers which
// part of the display changed (display coordinates of the view).
#include <cstdint>

#include "Igc/IgcMessage.h"
#include "Igc/IgcRectArea.h"

class ImfBufUpdateMessage : public IgcMessage {
 public:
  enum Kind : int32_t {
    kDestroyed = 0,  // the sender is being destroyed; area empty, value 1
    kDelivered = 2,  // one tile was put into the display
    kRefreshed = 3,  // an area was refreshed or must be looked at again
  };
  ImfBufUpdateMessage(const IgcRectArea& area, int32_t kind, int32_t value) : area(area), kind(kind), value(value) {}

  IgcRectArea area;
  int32_t kind;
  int32_t value;
};
