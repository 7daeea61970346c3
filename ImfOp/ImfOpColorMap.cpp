/*
 * Takes the colour map a node inherits from its predecessor as an RGB copy, empty when there is
 * none, and stores a map in a node's own bag.
 */
#include "ImfOp/ImfOpColorMap.h"

#include "Igc/IgcKeys.h"
#include "Irs/IrsBagItems.h"

IrsRas ImfOpInheritedColorMap(const ImfLeafNode& node) {
  const ImfNode* pred = node.predecessorNode();
  if (!pred) return IrsRas();
  IgcBagItemRef<IrsRas> item;
  item.lookup(IgcKey_ImageColorMap::id(), pred->readBag());
  if (!item || item.get()->value().isEmpty()) return IrsRas();
  // Duplicated before the type change, which would otherwise alter the predecessor's map.
  IrsRas map = item.get()->value().duplicate();
  map.changePixelType(IrsPixelType(Irs::RGB));
  return map;
}

void ImfOpPutColorMap(ImfLeafNode& node, const IrsRas& map) {
  node.writableBag()->put(new IgcBagItem_IrsRas(IgcKey_ImageColorMap::id(), map));
}
