#pragma once
// A leaf node whose parameters the test gives: the area it changes, and,
// for a root, its dimensions and pixel type. It counts the file requests
// that reach it and can be told to fail its freeze. Its tiles are left as
// made.

#include "Igc/IgcKeys.h"
#include "ImfCore/ImfLeafNode.h"
#include "Irs/IrsBagItems.h"
#include "Irs/IrsEnums.h"

class ImfTestLeaf : public ImfLeafNode {
 public:
  // A root of the size and pixel type, owned once.
  static IgcSmartPointer<ImfTestLeaf> root(IgcXY dim, int pixelType = Irs::BGR) {
    IgcSmartPointer<ImfTestLeaf> n(new ImfTestLeaf);
    n->writableBag()->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), dim));
    n->writableBag()->put(new IgcBagItem_int(IgcKey_ImagePixelType::id(), pixelType));
    n->freeze();
    return n;
  }
  // An unconnected operator that changes the area (owned once).
  static IgcSmartPointer<ImfTestLeaf> op(const IgcRectArea& area) {
    IgcSmartPointer<ImfTestLeaf> n(new ImfTestLeaf);
    n->area_ = area;
    return n;
  }

  void freeze() override {
    if (failFreeze) throw new IgcEx_LogicError(IgcNewWhere("ImfTestLeaf", __LINE__), "freeze refused");
    if (predecessorNode()) setArea(area_);
    ImfLeafNode::freeze();
  }
  // Its tiles keep whatever their background holds.
  void* computeTile(ImfTile&, SupplierIter, SupplierIter) override { return nullptr; }
  IgcSmartPointer<ImfNode> clone() const override {
    IgcSmartPointer<ImfNode> n(op(area_).get());
    return n;
  }
  void renameFile(const char* path) override {
    if (predecessorNode() || !fileRoot) return ImfLeafNode::renameFile(path);
    ++renames;
  }
  void commitFile() override {
    if (predecessorNode() || !fileRoot) return ImfLeafNode::commitFile();
    ++commits;
  }

  // A root that stands for a file anchor: file requests stop here.
  bool fileRoot = false;
  bool failFreeze = false;
  int renames = 0;
  int commits = 0;

 private:
  IgcRectArea area_;
};
