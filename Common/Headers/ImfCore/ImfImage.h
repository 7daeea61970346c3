#pragma once
// One open image: a head node on a chain of undoable nodes ending in the
// image's root, a stack of undone nodes that can be redone, the receivers
// told whenever the visible image changes, and the hot list of recently
// requested tile cells. Pixels are never touched here.
//
// Every operation runs on the caller's thread; the image takes no lock.

#include <atomic>
#include <cstdint>
#include <vector>

#include "Igc/IgcRect.h"
#include "Igc/IgcRectArea.h"
#include "Igc/IgcReceiver.h"
#include "Igc/IgcRefCount2.h"
#include "Igc/IgcSender.h"
#include "ImfCore/ImfNode.h"
#include "ImfCore/ImfTAS_Hotlist.h"

class ImfImageState;

class ImfImage : public IgcRefCount2, public IgcSender, public IgcReceiver {
 public:
  // The image over its head node, with one strong reference.
  static IgcSmartPointer<ImfImage> create(ImfNode* head);
  ~ImfImage() override;

  IgcSmartPointer<ImfNode> head() const;
  IgcSmartPointer<ImfNode> rootNode() const;
  IgcSmartPointer<ImfImageState> headState() const;
  // The head's properties; null without a head.
  const ImfImageProps* headProps() const { return head_.get(); }

  // Connects the node on the head with the hot list, empties the redo
  // stack, makes it the head and always sends a push notice of its changed
  // area. A failing connect changes nothing and sends nothing.
  void push(ImfNode* node, int origin);
  // Up to count steps, stopping at the first that is impossible; one notice
  // of the united changed areas when they are not empty.
  void undo(int count);
  void redo(int count);
  // Drops up to count entries from the top of the redo stack.
  void clearRedo(int count);
  // Nodes below the head that have a predecessor, the root excluded.
  int undoLength() const;
  int32_t redoCount() const noexcept { return int32_t(redo_.size()); }
  // After a save: the node becomes head and root; one notice of both
  // images' rectangles.
  void replaceHead(ImfNode* node);
  // Moves the head to its predecessor; false when it has none.
  bool popHead();

  // Touches the cells a view request at a scale of at most 1 meets.
  void noteRequest(const IgcRect& rect, double scale);
  ImfTAS_HotlistSet& hotList() noexcept { return hotList_; }

  // Passes a change notice of the head node on to the receivers.
  void receive(IgcMessage* message) override;

  // The change-notification flag, set when the image is made: while it is
  // cleared the image sends no change notice at all (pushes, undo, redo,
  // head replacements and relayed notices).
  bool notifies() const noexcept { return notifies_.load(std::memory_order_relaxed); }
  void setNotifies(bool on) noexcept { notifies_.store(on, std::memory_order_relaxed); }

 protected:
  void becomeZombie() override;

 private:
  ImfImage() = default;

  void setHead(ImfNode* node);
  bool undoStep(IgcRectArea& running);
  bool redoStep(IgcRectArea& running);
  void notify(const IgcRectArea& area, int origin, int reason);

  IgcSmartPointer<ImfNode> head_;
  std::vector<IgcSmartPointer<ImfNode>> redo_;  // most recently undone last
  ImfTAS_HotlistSet hotList_;
  std::atomic<bool> notifies_{true};
};

// Adds b to the running area a: nothing when b is empty or inside a.
void ImfUniteArea(IgcRectArea& a, const IgcRectArea& b);
