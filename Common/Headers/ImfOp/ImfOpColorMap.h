#pragma once
// The colour map of an indexed image under a colour operator: at freeze, a
// copy of the map the predecessor's properties hold, as 8-bit "RGB" (red,
// green and blue at samples 0, 1 and 2), goes through the operator's 8-bit
// kernel and is put into the node's own properties, where it hides the
// inherited map. Without an inherited map nothing is added.

#include "ImfCore/ImfLeafNode.h"
#include "Irs/IrsRas.h"

// The predecessor's colour map as a fresh "RGB" raster; empty when it has
// none (or the node has no predecessor).
IrsRas ImfOpInheritedColorMap(const ImfLeafNode& node);
// Puts the map into the node's own properties.
void ImfOpPutColorMap(ImfLeafNode& node, const IrsRas& map);

// The whole step: kernel(IrsRas&) runs over the copy.
template <class Kernel>
void ImfOpFreezeColorMap(ImfLeafNode& node, const Kernel& kernel) {
  IrsRas map = ImfOpInheritedColorMap(node);
  if (map.isEmpty()) return;
  kernel(map);
  ImfOpPutColorMap(node, map);
}
