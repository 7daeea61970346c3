#pragma once
// A node and its image state in one object: operators and anchors. The
// node part counts on the state's count, so connecting the node freezes the
// state, and the last strong release disconnects the node before the
// state's own zombie steps.

#include "ImfCore/ImfImageState.h"
#include "ImfCore/ImfNode.h"

class ImfLeafNode : public ImfImageState, public ImfNode {
 public:
  ImfLeafNode() noexcept : ImfImageState(), ImfNode(static_cast<ImfImageState*>(this)) {}
  ~ImfLeafNode() override = default;

  // Both sides name these; a leaf means the state's.
  using ImfImageState::pixelType;
  using ImfImageState::predecessor;
  using ImfImageState::setPredecessor;
  using ImfNode::setPredecessor;

  // ---- the state side ----
  // Takes the predecessor node's properties and state, then the state's
  // freeze, then the node's connect. Operators set their area first.
  void freeze() override;
  const ImfImageProps& props() const override { return *this; }
  // Forwarded to the state of the chain's root; a root does nothing.
  void moveFileTo(const char* path) override;
  void commitFile() override;
  void closeFile() override;
  // The node's name.
  std::string typeName() const override { return getName(); }

  // ---- the node side ----
  IgcSmartPointer<ImfImageState> getState() override;
  ImfImageState* peekState() override { return this; }
  IgcRectArea changedArea() override { return area(); }
  void store(IgcStorableWriter& out) const override;
  void connect() override { freeze(); }
  bool isConnected() const override { return ImfNode::isConnected() && isFrozen(); }

 protected:
  // The node's disconnect, then the state's zombie steps.
  void becomeZombie() override;
};
