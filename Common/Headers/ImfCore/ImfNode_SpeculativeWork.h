#pragma once
// The background work that asks for the tiles a new node's views are
// likely to want next: planned on the caller's thread when the node
// connects (only with the work settings' speculative switch on), run once
// on a worker at the node's background rank. It holds itself until it has
// run and only a soft reference on its node, so it never keeps a dropped
// node alive. What it leaves behind is a wanter over the tiles, kept as
// the node's speculative work.

#include <vector>

#include "Igc/IgcRefCount2.h"
#include "IgcWork/XxxWorkSingleton.h"
#include "ImfCore/ImfTileAddrSpatial.h"

class ImfNode;

class ImfNode_SpeculativeWork : public XxxWorkSingleton {
 public:
  // The plan of a node (in the order the tiles are to be asked for); posts
  // nothing. The plan is empty when no two scales are usable.
  static std::vector<ImfTileAddrSpatial> plan(ImfNode& node);
  // Makes the work for the node over the plan and posts it.
  static void start(ImfNode& node, std::vector<ImfTileAddrSpatial> planned);

  // Gets every planned tile inside the image and wants them all.
  void doWork() override;
  // A failure is posted to the exception queue; nothing else changes.
  void failed(IgcException* e) override;

 private:
  ImfNode_SpeculativeWork(ImfNode& node, std::vector<ImfTileAddrSpatial> planned);

  ImfNode* node_;
  IgcSoftPointer<IgcRefCount2> nodeMemory_;
  IgcSmartPointer<ImfNode_SpeculativeWork> self_;
  std::vector<ImfTileAddrSpatial> planned_;
};
