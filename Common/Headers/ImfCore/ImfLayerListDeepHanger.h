#pragma once
// A flattened layer list: the layers of a group and of every group nested in
// it, in drawing order, each with the parameters it is drawn with in the
// outermost group (the nested parameters composed on the way down). The views
// build a group over such a list to show an image through a layer key.

#include <cstdint>
#include <vector>

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcDq.h"
#include "ImfCore/ImfLayer.h"
#include "ImfCore/ImfLayerParams.h"

class ImfGroupNode;

class ImfLayerListDeepHanger : public IgcDqNode<ImfLayerListDeepHanger>, public IgcAllocPoolCDT {
 public:
  ImfLayerListDeepHanger(uint8_t flag, ImfLayer* layer, const ImfLayerParams& params) : flag(flag), params(params) {
    this->layer.set(layer);
  }

  uint8_t flag;  // 1 for the layer a layer key selects
  IgcSmartPointer<ImfLayer> layer;
  ImfLayerParams params;  // effective
};

class ImfLayerListDeep : public IgcDqNodeRoot__<ImfLayerListDeepHanger> {
 public:
  ImfLayerListDeep() noexcept = default;
  ~ImfLayerListDeep() override { clear(); }
  void clear() noexcept;

  // The flattened layers of the image's head group (nothing when its head is
  // no group). A non-empty key is a path of layer indices through nested
  // groups: the layer at its last index is one entry, flagged and kept whole
  // even when its image is a group.
  void flatten(ImfImage* image, const std::vector<int>& key = {});

 private:
  void walk(ImfGroupNode& group, const ImfLayerParams& outer, const std::vector<int>& key, std::size_t depth);
};
