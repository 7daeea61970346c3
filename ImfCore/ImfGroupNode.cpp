/*
 * Builds one image out of layers, each an image with parameters that include an offset. peekState
 * gathers the layers' head states into a proto list, has findOrCreate turn it into a state and
 * caches that in state_. Changes in the layer images arrive at receive, which drops the cached
 * state and relays the shifted area to the node's own receivers; attachReceiver and detachReceiver
 * open and close that path.
 */
#include "ImfCore/ImfGroupNode.h"

#include <algorithm>

#include "Igc/IgcKeys.h"
#include "ImfCore/ImfLayerState.h"
#include "ImfCore/ImfLayerStateList.h"
#include "ImfCore/ImfMsgNotifyDelta.h"
#include "Irs/IrsBagItems.h"

namespace {

// The layer image's rectangle (its head's dimensions) moved by the offset.
IgcRect layerRect(const ImfLayer& layer) {
  const ImfImageProps* props = layer.image()->headProps();
  IgcRect r = props ? props->bounds() : IgcRect();
  return r + layer.params().offset;
}

}  // namespace

ImfGroupNode::~ImfGroupNode() {
  state_.release();
  layers_.clear();
}

ImfLayer* ImfGroupNode::addLayer(ImfImage* image, const ImfLayerParams& params) {
  auto* layer = new ImfLayer(image, params);
  layers_.append(layer);
  return layer;
}

IgcSmartPointer<ImfImageState> ImfGroupNode::getState() {
  IgcSmartPointer<ImfImageState> s;
  s.set(peekState());
  return s;
}

ImfImageState* ImfGroupNode::peekState() {
  if (state_) return state_.get();
  IgcSmartPointer<ImfLayerStateListProto> proto = ImfLayerStateListProto::create(readBag());
  IgcRectArea all;
  for (ImfLayer& layer : layers_) {
    IgcSmartPointer<ImfImageState> s = layer.image()->headState();
    proto->append(new ImfLayerState(s.get(), layer.params()));
    all.addRect(layerRect(layer));
  }
  // Only the far corner sets the size: layers spanning -10, -10 to 50, 40 give 50 by 40, and
  // layers wholly at negative coordinates give 0 by 0.
  IgcRect b = all.isEmpty() ? IgcRect() : all.bounds();
  proto->writableProps().writableBag()->put(
      new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(std::max(0, b.x1), std::max(0, b.y1))));
  state_ = ImfLayerStateList::findOrCreate(proto.get());
  return state_.get();
}

IgcSmartPointer<ImfNode> ImfGroupNode::clone() const {
  IgcSmartPointer<ImfGroupNode> g(new ImfGroupNode);
  // The copy shares the layer images and starts without a cached state, so its first peekState
  // builds one.
  for (const ImfLayer& layer : layers_) g->addLayer(layer.image(), layer.params());
  if (const IgcBag* own = readBag()) g->setInherited(own);
  return IgcSmartPointer<ImfNode>(g.get());
}

IgcRectArea ImfGroupNode::changedArea() {
  IgcRectArea a;
  for (ImfLayer& layer : layers_) a.addRect(layerRect(layer));
  // The group's state is built from the layers alone, so the area the predecessor covered changes
  // as well.
  if (ImfNode* input = predecessorNode()) a.addRect(input->bounds());
  return a;
}

void ImfGroupNode::attachReceiver(IgcReceiver* receiver) {
  attach(receiver);
  // An image used by two layers is attached twice here and detached twice in detachReceiver.
  for (ImfLayer& layer : layers_) layer.image()->attach(this);
}

void ImfGroupNode::detachReceiver(IgcReceiver* receiver) {
  detach(receiver);
  for (ImfLayer& layer : layers_) layer.image()->detach(this);
}

void ImfGroupNode::connect() {
  if (!predecessorNode() && !layers_.isEmpty()) {
    const ImfImageProps* first = layers_.first()->image()->headProps();
    if (first) setInherited(first->readBag());
  }
  ImfNode::connect();
}

void ImfGroupNode::disconnect() {
  state_.release();
  ImfNode::disconnect();
}

void ImfGroupNode::receive(IgcMessage* message) {
  auto* notice = dynamic_cast<ImfMsgNotifyDelta*>(message);
  if (!notice) return;
  IgcRectArea moved;
  for (ImfLayer& layer : layers_) {
    // One image may sit in several layers, and each match adds its own area: a change at x 0 to 10
    // under offsets 100 and 200 gives 100 to 110 and 200 to 210.
    if (layer.image() != notice->image()) continue;
    IgcRectArea a = notice->area();
    a.translate(layer.params().offset);
    moved |= a;
  }
  // Dropped before the relay, so a receiver that asks for the state in reply gets a newly built
  // one.
  state_.release();
  if (moved.isEmpty()) return;
  ImfMsgNotifyDelta relayed(notice->image(), moved, notice->origin(), ImfMsgNotifyDelta::kRelayed);
  send(&relayed);
}
