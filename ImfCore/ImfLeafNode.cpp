/*
 * Makes one object serve as both a node in a predecessor chain and its own image state. Freezing
 * inherits the predecessor's properties and then joins the chain, file operations go to the state
 * of the chain's root, and dying cuts the links.
 */
#include "ImfCore/ImfLeafNode.h"

#include <string>

#include "Igc/IgcKeys.h"
#include "Igc/IgcStorable.h"
#include "Irs/IrsBagItems.h"

void ImfLeafNode::freeze() {
  if (ImfNode* pred = predecessorNode()) {
    setInherited(pred->readBag());
    // The predecessor is asked for its size only if the bag has none, and the size must go in
    // before the state is frozen below.
    if (!readBag()->find(IgcKey_ImageDim::id()))
      writableBag()->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), pred->dim()));
    if (!ImfImageState::predecessor())
      if (ImfImageState* ps = pred->peekState()) ImfImageState::setPredecessor(ps);
  }
  ImfImageState::freeze();
  // Connecting comes last because it may plan speculative work, which reads the state.
  ImfNode::connect();
}

namespace {

// Runs op on the state of the leaf's chain root; nothing for a root.
template <class Op>
void forwardToRoot(ImfLeafNode* leaf, Op op) {
  // A root is its own root node, so forwarding would only lead back to the same object.
  if (!leaf->predecessorNode()) return;
  IgcSmartPointer<ImfNode> root = leaf->rootNode();
  if (!root) return;
  IgcSmartPointer<ImfImageState> s = root->getState();
  if (s) op(*s);
}

}  // namespace

void ImfLeafNode::moveFileTo(const char* path) {
  forwardToRoot(this, [path](ImfImageState& s) { s.moveFileTo(path); });
}

void ImfLeafNode::commitFile() {
  forwardToRoot(this, [](ImfImageState& s) { s.commitFile(); });
}

void ImfLeafNode::closeFile() {
  forwardToRoot(this, [](ImfImageState& s) { s.closeFile(); });
}

IgcSmartPointer<ImfImageState> ImfLeafNode::getState() {
  IgcSmartPointer<ImfImageState> s;
  s.set(this);
  return s;
}

void ImfLeafNode::store(IgcStorableWriter& out) const {
  std::string line = "ImfLeafNode " + std::to_string(objectId());
  out.writeLine(line.c_str());
  line = std::string(getName()) + " has not implemented store";
  out.writeLine(line.c_str());
  out.writeLine("!END_OF_OBJECT");
}

void ImfLeafNode::becomeZombie() {
  disconnect();
  ImfImageState::becomeZombie();
}
