/*
 * Appends layers, adopting unowned ones, and releases each as clearing pops it.
 */
#include "ImfCore/ImfLayer.h"

void ImfLayerList::append(ImfLayer* layer) {
  if (layer->isUnowned()) layer->adopt();
  IgcDqNodeRoot__<ImfLayer>::append(layer);
}

void ImfLayerList::clear() noexcept {
  while (ImfLayer* l = popFront()) l->release();
}
