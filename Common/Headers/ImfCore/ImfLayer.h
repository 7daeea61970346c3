#pragma once
// One layer of a group node: another image and the parameters it is laid
// over the ones before it with. A layer belongs to one group's list, which
// holds one reference on it.

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcDq.h"
#include "Igc/IgcRefCount.h"
#include "ImfCore/ImfImage.h"
#include "ImfCore/ImfLayerParams.h"

class ImfLayer : public IgcDqNode<ImfLayer>, public IgcRefCount, public IgcAllocPoolCDT {
 public:
  ImfLayer(ImfImage* image, const ImfLayerParams& params) : params_(params) { image_.set(image); }

  ImfImage* image() const noexcept { return image_.get(); }
  const ImfLayerParams& params() const noexcept { return params_; }
  ImfLayerParams& params() noexcept { return params_; }

 private:
  IgcSmartPointer<ImfImage> image_;
  ImfLayerParams params_;
};

// A group's layers in drawing order; each is released when the list goes.
class ImfLayerList : public IgcDqNodeRoot__<ImfLayer> {
 public:
  ImfLayerList() noexcept = default;
  ~ImfLayerList() override { clear(); }
  // Takes over one reference of the layer (a fresh one is adopted).
  void append(ImfLayer* layer);
  void clear() noexcept;
};
