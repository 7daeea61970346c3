// Nodes and leaf nodes: names, depth and root, property inheritance on
// connect, file requests forwarded to the root, and the zombie step that
// breaks the references between neighbours.

#include "ImfCore/ImfNode.h"

#include <gtest/gtest.h>

#include <sstream>

#include "Igc/IgcStorable.h"
#include "ImfCore/ImfLeafNode.h"
#include "ImfCore/ImfTAS_Hotlist.h"
#include "ImfCore/Support/ImfTestLeaf.h"
#include "Irs/Support/IrsRaise.h"

// getName() falls back to the class name when no name is set, and setting null returns to that
// fallback. The default name is separate and is not affected by either.
TEST(ImfNode, AnUnnamedNodeIsCalledByItsClassAndEveryNodeDefaultsToUntitled) {
  auto root = ImfTestLeaf::root(IgcXY(30, 20));
  EXPECT_STREQ(root->getName(), "ImfTestLeaf");
  EXPECT_STREQ(root->defaultName(), "(Untitled)");
  root->setName("Blur");
  EXPECT_STREQ(root->getName(), "Blur");
  root->setName(nullptr);
  EXPECT_STREQ(root->getName(), "ImfTestLeaf");
  EXPECT_EQ(root->priorityRank().value(), 0x18000000);
  EXPECT_EQ(root->inheritedValue(), 0);
  EXPECT_EQ(root->auxValue(), 0);
}

TEST(ImfNode, PushedNodesCountTheirDepthAndNameTheChainsRoot) {
  auto root = ImfTestLeaf::root(IgcXY(30, 20));
  auto a = ImfTestLeaf::op(IgcRect(0, 0, 5, 5));
  auto b = ImfTestLeaf::op(IgcRect(0, 0, 5, 5));
  ImfTAS_HotlistSet hot;
  // Nodes are connected from the root upwards, as each takes its depth and root from its
  // predecessor: a becomes 1 from the root's 0, then b becomes 2.
  a->setPredecessor(root.get(), &hot);
  b->setPredecessor(a.get(), &hot);
  EXPECT_EQ(root->depth(), 0);
  EXPECT_EQ(a->depth(), 1);
  EXPECT_EQ(b->depth(), 2);
  EXPECT_EQ(root->rootNode().get(), root.get());
  EXPECT_EQ(a->rootNode().get(), root.get());
  EXPECT_EQ(b->rootNode().get(), root.get());
  // Connecting also links the leaf as an image state, so one setPredecessor() call must keep two
  // chains in step.
  EXPECT_TRUE(a->isConnected());
  // The leaf's state chain follows the node chain.
  EXPECT_EQ(b->predecessor(), static_cast<ImfImageState*>(a.get()));
  EXPECT_EQ(a->predecessor(), static_cast<ImfImageState*>(root.get()));
  EXPECT_EQ(a->changedArea().bounds(), IgcRect(0, 0, 5, 5));
}

TEST(ImfNode, ALeafWithoutDimensionsShowsItsPredecessorsAfterConnect) {
  auto root = ImfTestLeaf::root(IgcXY(30, 20), Irs::RGB);
  auto a = ImfTestLeaf::op(IgcRect(0, 0, 5, 5));
  // Before it is connected an op has nothing to read its size from, and dim() gives 0x0 instead of
  // failing.
  EXPECT_EQ(a->dim(), IgcXY(0, 0));
  ImfTAS_HotlistSet hot;
  a->setPredecessor(root.get(), &hot);
  EXPECT_EQ(a->dim(), IgcXY(30, 20));
  EXPECT_EQ(a->pixelType().id(), Irs::RGB);
  // Connecting settles the properties, after which the readers answer from the cache. The
  // predecessor must therefore have its dimensions and pixel type before this point.
  EXPECT_TRUE(a->isSettled());
  // Its own bag holds the dimensions; the root's bag is untouched.
  EXPECT_NE(a->readBag()->find(IgcKey_ImageDim::id()), nullptr);
  EXPECT_EQ(a->readBag()->parent(), root->readBag());
}

TEST(ImfNode, FileRequestsReachTheRootOrFailOnARootWithoutAFile) {
  struct Case {
    const char* text;
    void (*call)(ImfNode&);
  } cases[] = {
      {"No file to rename", [](ImfNode& n) { n.renameFile("x.tif"); }},
      {"No file to attach secondary to", [](ImfNode& n) { n.attachSecondary("x.sec", IgcPriRank(0), nullptr); }},
      {"No secondary file to cancel", [](ImfNode& n) { n.cancelSecondary(); }},
  };
  auto root = ImfTestLeaf::root(IgcXY(30, 20));
  auto a = ImfTestLeaf::op(IgcRect(0, 0, 5, 5));
  ImfTAS_HotlistSet hot;
  a->setPredecessor(root.get(), &hot);
  for (const Case& c : cases) {
    // Each request is made on the root itself and on a node above it. Both must fail with the same
    // text, since the upper node merely passes the request down.
    for (ImfNode* n : {static_cast<ImfNode*>(root.get()), static_cast<ImfNode*>(a.get())}) {
      IrsRaised r = IrsCatchRaise([&] { c.call(*n); });
      EXPECT_EQ(r.description, c.text);
      EXPECT_EQ(r.file, "ImfNode");
    }
  }

  // A root standing for a file anchor gets its successors' requests.
  auto fileRoot = ImfTestLeaf::root(IgcXY(30, 20));
  // The flag makes the test leaf act as a root with a file, and it then counts the requests it
  // receives. The rename from c passes through b, and the commits from c and b both arrive, giving
  // 1 and 2.
  fileRoot->fileRoot = true;
  auto b = ImfTestLeaf::op(IgcRect(0, 0, 5, 5));
  auto c = ImfTestLeaf::op(IgcRect(0, 0, 5, 5));
  b->setPredecessor(fileRoot.get(), &hot);
  c->setPredecessor(b.get(), &hot);
  c->renameFile("y.tif");
  c->commitFile();
  b->commitFile();
  EXPECT_EQ(fileRoot->renames, 1);
  EXPECT_EQ(fileRoot->commits, 2);
  // commitFile on a root without a file does nothing.
  a->commitFile();
  // Moving and closing are also quiet on a root without a file, unlike renaming, which raises.
  // Callers can use these three without checking for a file first.
  a->moveFileTo("z.tif");
  a->closeFile();
  EXPECT_EQ(root->commits, 0);
}

TEST(ImfNode, AFailingConnectPassesItsExceptionOnAndClearsTheHotList) {
  auto root = ImfTestLeaf::root(IgcXY(30, 20));
  auto a = ImfTestLeaf::op(IgcRect(0, 0, 5, 5));
  // The test leaf refuses to freeze, which makes the connect fail partway, after the node has been
  // given its hot list.
  a->failFreeze = true;
  ImfTAS_HotlistSet hot;
  IrsRaised r = IrsCatchRaise([&] { a->setPredecessor(root.get(), &hot); });
  EXPECT_EQ(r.description, IrsLogicErrorText("freeze refused"));
  // The hot list belongs to the caller and is only borrowed during the connect. If the node kept
  // the pointer after the exception, it would outlive the list.
  EXPECT_EQ(a->hotList(), nullptr);
  EXPECT_FALSE(a->isConnected());
}

TEST(ImfNode, TheLastReleaseDisconnectsSoTheChainBelowIsLetGo) {
  auto root = ImfTestLeaf::root(IgcXY(30, 20));
  ImfTAS_HotlistSet hot;
  // The soft pointer is declared outside the block so that a's memory survives its last strong
  // reference and can be examined afterwards.
  IgcSoftPointer<ImfImageState> memory;
  {
    auto a = ImfTestLeaf::op(IgcRect(0, 0, 5, 5));
    a->setPredecessor(root.get(), &hot);
    // a holds the root as its predecessor node, its root and its state's predecessor.
    EXPECT_EQ(root->refs(), 4);
    memory = a.get();
  }
  // a's memory stays (a soft holder), its references on the root do not.
  EXPECT_EQ(root->refs(), 1);
  // The state's pointer to its predecessor can still be read, though it no longer counts as a
  // strong reference.
  EXPECT_EQ(memory->predecessor(), static_cast<ImfImageState*>(root.get()));
  memory.release();
}

TEST(ImfNode, StoreWritesTheClassAndTheMissingStoreLine) {
  auto root = ImfTestLeaf::root(IgcXY(30, 20));
  std::ostringstream os;
  {
    // The writer lives in its own block, and the text is taken from the stream only after it has
    // been destroyed.
    IgcStorableWriter w(os, false, IgcStorableLittleEndian);
    root->store(w);
  }
  std::string text = os.str();
  std::string id = std::to_string(root->objectId());
  // The header line names ImfLeafNode, followed by the object's id, although the object is an
  // ImfTestLeaf. The actual class appears in the line about the missing store, which is followed
  // by the end mark, so the record is still closed.
  EXPECT_NE(text.find("ImfLeafNode " + id + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ImfTestLeaf has not implemented store\n!END_OF_OBJECT\n"), std::string::npos) << text;
}
