// Images: pushing, undo and redo with the notices they send, re-rooting
// after a save, and redo onto a chain that changed meanwhile.

#include "ImfCore/ImfImage.h"

#include <gtest/gtest.h>

#include <vector>

#include "ImfCore/ImfImageNotifySuspend.h"
#include "ImfCore/ImfMsgNotifyDelta.h"
#include "ImfCore/Support/ImfTestLeaf.h"
#include "Irs/Support/IrsRaise.h"

namespace {

struct Notice {
  ImfImage* image;
  IgcRectArea area;
  int origin;
  int reason;
};

class Recorder : public IgcReceiver {
 public:
  void receive(IgcMessage* m) override {
    // Messages of other kinds are ignored, so the counts in these tests cover delta notices only.
    // The fields are copied out, and nothing here holds on to the message.
    if (auto* n = dynamic_cast<ImfMsgNotifyDelta*>(m)) got.push_back({n->image(), n->area(), n->origin(), n->reason()});
  }
  std::vector<Notice> got;
};

IgcRectArea rects(std::initializer_list<IgcRect> rs) {
  IgcRectArea a;
  for (const IgcRect& r : rs) a.addRect(r);
  return a;
}

// The image is built from root, so root must be declared first. The recorder is declared last and
// so destroyed first, which is why the destructor body detaches it while both it and the image
// still exist.
struct Fixture {
  Fixture() : root(ImfTestLeaf::root(IgcXY(300, 200))), image(ImfImage::create(root.get())) { image->attach(&rec); }
  ~Fixture() { image->detach(&rec); }
  // The node is returned with a reference of its own, so a test can still look at it after it has
  // been undone or dropped by the image. The default origin is non-zero, to tell pushes from undo
  // and redo, which report 0.
  IgcSmartPointer<ImfTestLeaf> push(const IgcRect& r, int origin = 7) {
    auto n = ImfTestLeaf::op(r);
    image->push(n.get(), origin);
    return n;
  }
  IgcSmartPointer<ImfTestLeaf> root;
  IgcSmartPointer<ImfImage> image;
  Recorder rec;
};

}  // namespace

TEST(ImfImage, UndoLengthAndTheRedoStackFollowPushesAndUndos) {
  Fixture f;
  EXPECT_EQ(f.image->undoLength(), 0);
  f.push(IgcRect(0, 0, 10, 10));
  f.push(IgcRect(20, 0, 30, 10));
  f.push(IgcRect(40, 0, 50, 10));
  EXPECT_EQ(f.image->undoLength(), 3);
  // Of three pushes two are undone, which leaves one to undo and two to redo. The depth is counted
  // from the root, which is not itself an undo step.
  f.image->undo(2);
  EXPECT_EQ(f.image->undoLength(), 1);
  EXPECT_EQ(f.image->redoCount(), 2);
  // A push after an undo empties the redo stack.
  f.push(IgcRect(0, 50, 10, 60));
  EXPECT_EQ(f.image->redoCount(), 0);
  EXPECT_EQ(f.image->undoLength(), 2);
  // Undo past the root stops at the root.
  f.image->undo(10);
  EXPECT_EQ(f.image->undoLength(), 0);
  EXPECT_EQ(f.image->head().get(), static_cast<ImfNode*>(f.root.get()));
  // The root can't be popped, and popHead() reports this by returning false.
  EXPECT_FALSE(f.image->popHead());
}

TEST(ImfImage, EveryCallSendsTheNoticeOfItsSteps) {
  struct Step {
    const char* what;
    int count;  // undo > 0, redo < 0
    size_t notices;
    int reason;
    IgcRectArea area;
  };
  Fixture f;
  f.push(IgcRect(0, 0, 10, 10), 5);
  ASSERT_EQ(f.rec.got.size(), 1u);
  EXPECT_EQ(f.rec.got[0].reason, ImfMsgNotifyDelta::kPush);
  EXPECT_EQ(f.rec.got[0].origin, 5);
  EXPECT_EQ(f.rec.got[0].image, f.image.get());
  EXPECT_EQ(f.rec.got[0].area, rects({IgcRect(0, 0, 10, 10)}));
  // This push sets up two undo steps with separate rectangles, so that a notice covering both can
  // be told from one covering only the last.
  f.push(IgcRect(20, 0, 30, 10));
  f.rec.got.clear();
  Step steps[] = {
      {"undo 2 of 2", 2, 1, ImfMsgNotifyDelta::kUndo, rects({IgcRect(0, 0, 10, 10), IgcRect(20, 0, 30, 10)})},
      {"undo at the root", 1, 0, 0, IgcRectArea()},
      {"redo 5 with 2 entries", -5, 1, ImfMsgNotifyDelta::kRedo,
       rects({IgcRect(0, 0, 10, 10), IgcRect(20, 0, 30, 10)})},
      {"redo with none left", -1, 0, 0, IgcRectArea()},
      {"undo 1", 1, 1, ImfMsgNotifyDelta::kUndo, rects({IgcRect(20, 0, 30, 10)})},
  };
  // The steps run on one image, each starting where the one before stopped, so their order
  // matters: the undo length goes from 2 to 0, 0, 2, 2 and 1. A call of several steps sends a
  // single notice with the union of their areas, and a call that moves nothing sends none.
  for (const Step& s : steps) {
    f.rec.got.clear();
    if (s.count > 0)
      f.image->undo(s.count);
    else
      f.image->redo(-s.count);
    ASSERT_EQ(f.rec.got.size(), s.notices) << s.what;
    // Without a notice there is no first element to look at.
    if (s.notices) {
      EXPECT_EQ(f.rec.got[0].reason, s.reason) << s.what;
      EXPECT_EQ(f.rec.got[0].origin, 0) << s.what;
      EXPECT_EQ(f.rec.got[0].area, s.area) << s.what;
    }
  }
}

// A push is told even with an empty area, as its receivers learn of a new head. Undo and redo of
// the same node stay silent, yet they do move the head, as the undo length shows.
TEST(ImfImage, AStepThatChangesNothingIsNotToldButAPushAlwaysIs) {
  Fixture f;
  f.push(IgcRect(0, 0, 0, 0));
  ASSERT_EQ(f.rec.got.size(), 1u);
  EXPECT_TRUE(f.rec.got[0].area.isEmpty());
  f.image->undo(1);
  EXPECT_EQ(f.rec.got.size(), 1u);
  EXPECT_EQ(f.image->undoLength(), 0);
  f.image->redo(1);
  EXPECT_EQ(f.rec.got.size(), 1u);
  EXPECT_EQ(f.image->undoLength(), 1);
}

TEST(ImfImage, ReplacingTheHeadAfterASaveTellsBothRectangles) {
  Fixture f;
  f.push(IgcRect(0, 0, 10, 10));
  f.push(IgcRect(0, 0, 10, 10));
  // This leaves one step to undo and one to redo, so the zero counts below prove that replacing
  // the head discards both.
  f.image->undo(1);
  f.rec.got.clear();
  auto saved = ImfTestLeaf::root(IgcXY(100, 400));
  f.image->replaceHead(saved.get());
  ASSERT_EQ(f.rec.got.size(), 1u);
  EXPECT_EQ(f.rec.got[0].reason, ImfMsgNotifyDelta::kReplaceHead);
  EXPECT_EQ(f.rec.got[0].origin, 0);
  // The old image is wider and the new one taller, so neither rectangle contains the other.
  // Telling just one of them would leave part of the view stale.
  EXPECT_EQ(f.rec.got[0].area, rects({IgcRect(0, 0, 300, 200), IgcRect(0, 0, 100, 400)}));
  EXPECT_EQ(f.image->undoLength(), 0);
  EXPECT_EQ(f.image->redoCount(), 0);
  EXPECT_EQ(f.image->rootNode().get(), static_cast<ImfNode*>(saved.get()));
}

TEST(ImfImage, WhileItsNotificationFlagIsClearedTheImageTellsNothingAndTheGuardPutsTheFlagBack) {
  Fixture f;
  EXPECT_TRUE(f.image->notifies());
  {
    ImfImageNotifySuspend quiet(f.image.get());
    EXPECT_FALSE(f.image->notifies());
    // Each kind of change that normally sends a notice is made once under the guard: push, undo,
    // redo and replacing the head.
    f.push(IgcRect(0, 0, 10, 10));
    f.push(IgcRect(20, 0, 30, 10));
    f.image->undo(1);
    f.image->redo(1);
    auto saved = ImfTestLeaf::root(IgcXY(100, 400));
    f.image->replaceHead(saved.get());
    {
      // A guard over a cleared flag leaves it cleared.
      ImfImageNotifySuspend inner(f.image.get());
    }
    // The inner guard has ended by now. It has to restore the value it found, since setting the
    // flag to true would end the outer silence too early.
    EXPECT_FALSE(f.image->notifies());
    EXPECT_TRUE(f.rec.got.empty());
  }
  EXPECT_TRUE(f.image->notifies());
  f.push(IgcRect(0, 0, 10, 10));
  // The one notice is that of the last push. Changes made under the guard are not saved up and
  // sent later.
  EXPECT_EQ(f.rec.got.size(), 1u);
}

TEST(ImfImage, RedoOntoAChangedChainConnectsACopyAndLeavesTheUndoneNodeAlone) {
  Fixture f;
  auto b = f.push(IgcRect(50, 50, 60, 60));
  auto c = f.push(IgcRect(0, 0, 10, 10));
  f.image->undo(1);
  // Without a change below, redo puts the very node back.
  f.image->redo(1);
  EXPECT_EQ(f.image->head().get(), static_cast<ImfNode*>(c.get()));
  f.image->undo(1);
  // The head moves below c's predecessor, c staying on the redo stack.
  ASSERT_TRUE(f.image->popHead());
  // The head is now the root, but c is still connected to b. Putting c itself back would bring b
  // into the chain again, so redo connects a copy to the current head.
  f.image->redo(1);
  IgcSmartPointer<ImfNode> head = f.image->head();
  EXPECT_NE(head.get(), static_cast<ImfNode*>(c.get()));
  EXPECT_EQ(head->predecessorNode(), static_cast<ImfNode*>(f.root.get()));
  EXPECT_EQ(head->changedArea(), c->changedArea());
  EXPECT_TRUE(head->isConnected());
  // The original keeps its old predecessor, so other holders of c see no change.
  EXPECT_EQ(c->predecessorNode(), static_cast<ImfNode*>(b.get()));
  // The entry is used up although a copy was connected. The count also shows that popHead() did
  // not put b on the redo stack, unlike an undo.
  EXPECT_EQ(f.image->redoCount(), 0);
}

TEST(ImfImage, AFailingPushLeavesHeadAndRedoAsTheyWereAndSendsNothing) {
  Fixture f;
  auto a = f.push(IgcRect(0, 0, 10, 10));
  // The undo leaves one redo entry, which a successful push would clear. It is there to show that
  // a failing one does not.
  f.image->undo(1);
  f.rec.got.clear();
  auto bad = ImfTestLeaf::op(IgcRect(0, 0, 5, 5));
  bad->failFreeze = true;
  // The exception reaches the caller. Connecting the node has to succeed before push() changes the
  // head, the redo stack or sends anything, or there would be state to roll back.
  IrsRaised r = IrsCatchRaise([&] { f.image->push(bad.get(), 1); });
  EXPECT_TRUE(r.raised);
  EXPECT_EQ(f.image->head().get(), static_cast<ImfNode*>(f.root.get()));
  EXPECT_EQ(f.image->redoCount(), 1);
  EXPECT_TRUE(f.rec.got.empty());
}
