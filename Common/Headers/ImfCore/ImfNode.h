#pragma once
// The graph side of an element of an image's edit chain: its predecessor,
// its image properties, its name and depth. Requests about the image's file
// travel down to the chain's root (the file anchor of an opened file).
//
// A node has no count of its own: it counts on the object that contains it
// (a leaf node's image state), so a counted node pointer keeps the whole
// object alive.
//
// Nodes are built, named, connected and disconnected on the caller's
// thread; after connect, workers read their properties without locks.

#include <cstdint>

#include "Igc/IgcRectArea.h"
#include "Igc/IgcRefCount2.h"
#include "IgcWork/IgcPriRank.h"
#include "IgcWork/IgcWork__.h"
#include "ImfCore/ImfImageProps.h"

class IgcReceiver;
class IgcStorableReader;
class IgcStorableWriter;
class IgcWork__;
class ImfImageState;
class ImfTAS_HotlistSet;

class ImfNode : public IgcRefCount2Proxy, public ImfImageProps {
 public:
  // The rank of the node's background requests.
  static constexpr int32_t kPriorityRank = 0x18000000;

  explicit ImfNode(IgcRefCount2* owner) noexcept;
  virtual ~ImfNode();

  // The node's image state with a strong reference (empty when dying).
  virtual IgcSmartPointer<ImfImageState> getState() = 0;
  // The same without a reference.
  virtual ImfImageState* peekState() = 0;
  // A new, unconnected node of the same class and parameters; null for
  // nodes that are never cloned.
  virtual IgcSmartPointer<ImfNode> clone() const = 0;
  // The area the node changes, full-resolution pixels.
  virtual IgcRectArea changedArea() = 0;
  // The address of the complete object.
  virtual intptr_t objectId() const;
  virtual void store(IgcStorableWriter& out) const;
  // Forwarded to the root; a root without a file raises ImfEx_NoFileToRename.
  virtual void renameFile(const char* path);
  virtual int inheritedValue();
  virtual IgcPriRank priorityRank() const { return IgcPriRank(kPriorityRank); }
  virtual void hook11() {}
  virtual void attachReceiver(IgcReceiver*) {}
  virtual void detachReceiver(IgcReceiver*) {}
  // Forwarded to the root; a root without a file raises the family's error.
  virtual void attachSecondary(const char* path, IgcPriRank rank, IgcReceiver* receiver);
  virtual void cancelSecondary();
  // Once, when the node is put on its predecessor: root and depth, the
  // speculative switch, settled properties, speculative work.
  virtual void connect();
  virtual bool isConnected() const { return connected_; }
  // Drops the predecessor, root and speculative work.
  virtual void disconnect();
  virtual int auxValue() const { return 0; }
  virtual const char* defaultName() const { return "(Untitled)"; }

  // A heap copy of the text (null: unnamed).
  void setName(const char* name);
  // The name, or the run-time class name of an unnamed node.
  const char* getName() const;
  // Makes the node the predecessor (a dying one leaves it empty) and runs
  // connect with the hot list visible; the hot list is cleared afterwards,
  // also when connect raises.
  void setPredecessor(ImfNode* predecessor, ImfTAS_HotlistSet* hotList);
  ImfNode* predecessorNode() const noexcept { return predecessor_.get(); }
  // The root field, or the node itself for a root.
  IgcSmartPointer<ImfNode> rootNode();
  IgcSmartPointer<ImfImageState> getStateRef();
  // A token, an id and a token; id 0: no predecessor, else the object read
  // back under that id becomes the predecessor.
  void readPredecessor(IgcStorableReader& in);

  int32_t depth() const noexcept { return depth_; }
  bool isSpeculative() const noexcept { return speculative_; }
  // The maker decides the speculative switch itself.
  void fixSpeculative(bool on) noexcept {
    speculative_ = on;
    speculativeFixed_ = true;
  }
  ImfTAS_HotlistSet* hotList() const noexcept { return hotList_; }
  // The request work the speculative work left (counted), or null. The
  // field is set on a worker and dropped by disconnect on the caller's
  // thread: both go through the owner's pooled mutex.
  IgcSmartPointer<IgcWork__> speculativeWork() const;
  // Takes the request work over, dropping the one before.
  void setSpeculativeWork(IgcWork__* work);

 private:
  IgcSmartPointer<ImfNode> predecessor_;
  IgcSmartPointer<ImfNode> root_;
  IgcSmartPointer<IgcWork__> speculativeWork_;
  char* name_ = nullptr;
  ImfTAS_HotlistSet* hotList_ = nullptr;
  int32_t depth_ = 0;
  bool connected_ = false;
  bool speculative_ = false;
  bool speculativeFixed_ = false;
};
