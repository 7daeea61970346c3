/*
 * Flattens a tree of group images into one list of hangers, each pairing a layer with the
 * parameters composed from the groups above it. The walk is depth first in layer order. A layer
 * whose image starts with a group node is replaced by that group's layers, unless the key's path
 * ends at it.
 */
#include "ImfCore/ImfLayerListDeepHanger.h"

#include "ImfCore/ImfGroupNode.h"

namespace {

ImfGroupNode* headGroup(ImfImage* image) {
  if (!image) return nullptr;
  IgcSmartPointer<ImfNode> head = image->head();
  return dynamic_cast<ImfGroupNode*>(head.get());
}

}  // namespace

void ImfLayerListDeep::clear() noexcept {
  while (!isEmpty()) {
    ImfLayerListDeepHanger* h = &*begin();
    h->unlink();
    delete h;
  }
}

void ImfLayerListDeep::flatten(ImfImage* image, const std::vector<int>& key) {
  if (ImfGroupNode* g = headGroup(image)) walk(*g, ImfLayerParams(), key, 0);
}

void ImfLayerListDeep::walk(ImfGroupNode& group, const ImfLayerParams& outer, const std::vector<int>& key,
                            std::size_t depth) {
  int index = 0;
  for (ImfLayer& layer : group.layers()) {
    const ImfLayerParams params = ImfLayerParams::compose(outer, layer.params());
    // With key {1, 0} the second top layer is entered if it is a group, and its first layer is
    // appended with flag 1, even if that is a group too.
    const bool onPath = depth < key.size() && key[depth] == index;
    if (onPath && depth + 1 == key.size()) {
      append(new ImfLayerListDeepHanger(1, &layer, params));
      ++index;
      continue;
    }
    // Off the path the rest of the key does not apply.
    static const std::vector<int> none;
    if (ImfGroupNode* inner = headGroup(layer.image()))
      walk(*inner, params, onPath ? key : none, onPath ? depth + 1 : 0);
    else
      append(new ImfLayerListDeepHanger(0, &layer, params));
    ++index;
  }
}
