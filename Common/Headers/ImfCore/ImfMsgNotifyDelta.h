#pragma once
// The change notice of an image: which area (full-resolution pixels) of
// which image changed, the origin the caller gave, and why.

#include "Igc/IgcMessage.h"
#include "Igc/IgcRectArea.h"

class ImfImage;

class ImfMsgNotifyDelta : public IgcMessage {
 public:
  enum Reason : int { kRelayed = 0, kPush = 1, kUndo = 2, kRedo = 3, kReplaceHead = 4 };

  ImfMsgNotifyDelta(ImfImage* image, const IgcRectArea& area, int origin, int reason)
      : image_(image), area_(area), origin_(origin), reason_(reason) {}

  ImfImage* image() const noexcept { return image_; }
  const IgcRectArea& area() const noexcept { return area_; }
  int origin() const noexcept { return origin_; }
  int reason() const noexcept { return reason_; }

 private:
  ImfImage* image_;  // not counted
  IgcRectArea area_;
  int origin_;
  int reason_;
};
