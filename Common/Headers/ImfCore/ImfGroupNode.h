#pragma once
// The node that composes other images: an ordered list of layers, each an
// image with its parameters, drawn first to last. Its state is the shared
// layer-state list of the layers' head states and parameters, built on
// first request and dropped whenever a layer image tells of a change; the
// change is passed on, moved by the layers' offsets, to the group's own
// receivers. The group guards its cached state with no lock: it is used on
// the caller's thread.

#include "Igc/IgcReceiver.h"
#include "Igc/IgcRefCount2.h"
#include "Igc/IgcSender.h"
#include "ImfCore/ImfLayer.h"
#include "ImfCore/ImfLayerStateList.h"
#include "ImfCore/ImfNode.h"

class ImfGroupNode : public ImfNode, public IgcSender, public IgcReceiver, public IgcRefCount2 {
 public:
  static constexpr int32_t kGroupPriorityRank = 0x14000000;

  // An unconnected group without layers.
  ImfGroupNode() noexcept : ImfNode(static_cast<IgcRefCount2*>(this)) {}
  ~ImfGroupNode() override;

  ImfLayerList& layers() noexcept { return layers_; }
  const ImfLayerList& layers() const noexcept { return layers_; }
  // A layer at the end of the list (another reference on the image).
  ImfLayer* addLayer(ImfImage* image, const ImfLayerParams& params = ImfLayerParams());

  IgcSmartPointer<ImfImageState> getState() override;
  // The cached list, built when there is none.
  ImfImageState* peekState() override;
  // New layers over the same images with copies of the parameters.
  IgcSmartPointer<ImfNode> clone() const override;
  // Every layer image's rectangle moved by its offset, and the input's.
  IgcRectArea changedArea() override;
  IgcPriRank priorityRank() const override { return IgcPriRank(kGroupPriorityRank); }
  // On the group's sender, and the group on every layer image's.
  void attachReceiver(IgcReceiver* receiver) override;
  void detachReceiver(IgcReceiver* receiver) override;
  // Without an input, the properties inherit the first layer image's.
  void connect() override;
  bool isConnected() const override { return ImfNode::isConnected(); }
  void disconnect() override;

  // A layer image's change notice: the moved area to the receivers, and the
  // cached state dropped.
  void receive(IgcMessage* message) override;

  // The cached state, or null.
  ImfLayerStateList* cachedState() const noexcept { return state_.get(); }

 protected:
  void becomeZombie() override { disconnect(); }

 private:
  ImfLayerList layers_;
  IgcSmartPointer<ImfLayerStateList> state_;
};
