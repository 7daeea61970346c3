#pragma once
// Suspends an image's change notices for the guard's life: the guard keeps
// the image and its notification flag as it found it, clears the flag, and
// writes the kept value back when it goes.

#include "Igc/IgcRefCount2.h"
#include "ImfCore/ImfImage.h"

class ImfImageNotifySuspend {
 public:
  explicit ImfImageNotifySuspend(ImfImage* image) : image_(image) {
    if (!image_) return;
    saved_ = image_->notifies();
    image_->setNotifies(false);
  }
  ~ImfImageNotifySuspend() {
    if (image_) image_->setNotifies(saved_);
  }
  ImfImageNotifySuspend(const ImfImageNotifySuspend&) = delete;
  ImfImageNotifySuspend& operator=(const ImfImageNotifySuspend&) = delete;

 private:
  bool saved_ = true;
  IgcSmartPointer<ImfImage> image_;
};
