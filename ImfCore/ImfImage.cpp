/*
 * Holds an image as a chain of nodes with the newest in head_, and keeps undone nodes on a redo
 * stack. push, undo, redo and replaceHead change the head through setHead, which moves this
 * image's registration from the old head to the new one, and then notify sends the changed area to
 * the image's receivers. Notices coming up from the head are sent on as new ones that name this
 * image.
 */
#include "ImfCore/ImfImage.h"

#include <climits>
#include <cmath>

#include "Igc/IgcException.h"
#include "ImfCore/ImfImageState.h"
#include "ImfCore/ImfMsgNotifyDelta.h"

void ImfUniteArea(IgcRectArea& a, const IgcRectArea& b) {
  if (b.isEmpty()) return;
  if (a.isEmpty()) {
    a = b;
    return;
  }
  // The bounds test is a cheap way to rule out containment before the full area test.
  if (a.bounds().contains(b.bounds()) && a.contains(b)) return;
  a |= b;
}

IgcSmartPointer<ImfImage> ImfImage::create(ImfNode* head) {
  IgcSmartPointer<ImfImage> image(new ImfImage);
  image->setHead(head);
  return image;
}

ImfImage::~ImfImage() {
  clearRedo(INT_MAX);
  head_.release();
}

// Detaches this image from its head, which would otherwise keep it as a receiver.
void ImfImage::becomeZombie() { setHead(nullptr); }

IgcSmartPointer<ImfNode> ImfImage::head() const { return head_; }

IgcSmartPointer<ImfNode> ImfImage::rootNode() const {
  return head_ ? head_->rootNode() : IgcSmartPointer<ImfNode>();
}

IgcSmartPointer<ImfImageState> ImfImage::headState() const {
  return head_ ? head_->getState() : IgcSmartPointer<ImfImageState>();
}

void ImfImage::setHead(ImfNode* node) {
  if (head_) head_->detachReceiver(this);
  // A fresh node is adopted, a dying one leaves the head empty.
  head_ = node;
  if (head_) head_->attachReceiver(this);
}

void ImfImage::notify(const IgcRectArea& area, int origin, int reason) {
  if (!notifies()) return;
  ImfMsgNotifyDelta notice(this, area, origin, reason);
  send(&notice);
}

void ImfImage::push(ImfNode* node, int origin) {
  // The link must be made while head_ still holds the old head, since setHead replaces it.
  node->setPredecessor(head_.get(), &hotList_);
  clearRedo(INT_MAX);
  setHead(node);
  notify(head_ ? head_->changedArea() : IgcRectArea(), origin, ImfMsgNotifyDelta::kPush);
}

bool ImfImage::undoStep(IgcRectArea& running) {
  // The root node has no predecessor and can't be undone, so an image with a head keeps at least
  // that one.
  if (!head_ || !head_->predecessorNode()) return false;
  ImfUniteArea(running, head_->changedArea());
  IgcSmartPointer<ImfNode> pred;
  pred.set(head_->predecessorNode());
  // The undone node keeps its predecessor link, which redoStep compares with the head of that
  // time.
  redo_.push_back(head_);
  setHead(pred.get());
  return true;
}

bool ImfImage::redoStep(IgcRectArea& running) {
  if (redo_.empty()) return false;
  IgcSmartPointer<ImfNode> node = std::move(redo_.back());
  redo_.pop_back();
  ImfUniteArea(running, node->changedArea());
  if (node->predecessorNode() != head_.get()) {
    // The chain below changed meanwhile: a copy goes on the head instead.
    IgcSmartPointer<ImfNode> copy = node->clone();
    if (!copy) throw new IgcEx_LogicError(IgcNewWhere("ImfImage", __LINE__), "Node cannot be redone");
    copy->setPredecessor(head_.get(), &hotList_);
    node = std::move(copy);
  }
  setHead(node.get());
  return true;
}

// The steps share one running area, so undo(3) sends a single notice, or none if that area is
// empty.
void ImfImage::undo(int count) {
  IgcRectArea running;
  for (int i = 0; i < count && undoStep(running); ++i) {
  }
  if (!running.isEmpty()) notify(running, 0, ImfMsgNotifyDelta::kUndo);
}

void ImfImage::redo(int count) {
  IgcRectArea running;
  for (int i = 0; i < count && redoStep(running); ++i) {
  }
  if (!running.isEmpty()) notify(running, 0, ImfMsgNotifyDelta::kRedo);
}

void ImfImage::clearRedo(int count) {
  for (int i = 0; i < count && !redo_.empty(); ++i) redo_.pop_back();
}

// Counts the links and not the nodes: a chain of three nodes gives 2.
int ImfImage::undoLength() const {
  int n = 0;
  for (ImfNode* p = head_.get(); p && p->predecessorNode(); p = p->predecessorNode()) ++n;
  return n;
}

void ImfImage::replaceHead(ImfNode* node) {
  // Read before setHead lets the old head go; the notice has to cover both pictures, as either may
  // be the larger.
  IgcRectArea area(head_ ? head_->bounds() : IgcRect());
  clearRedo(INT_MAX);
  setHead(node);
  if (head_) ImfUniteArea(area, IgcRectArea(head_->bounds()));
  notify(area, 0, ImfMsgNotifyDelta::kReplaceHead);
}

// Unlike undo, this keeps nothing for a redo and sends no notice.
bool ImfImage::popHead() {
  if (!head_ || !head_->predecessorNode()) return false;
  IgcSmartPointer<ImfNode> pred;
  pred.set(head_->predecessorNode());
  setHead(pred.get());
  return true;
}

void ImfImage::noteRequest(const IgcRect& rect, double scale) {
  if (scale > 1.0 || !head_) return;
  ImfImageState* state = head_->peekState();
  if (!state) return;
  int k;
  IgcXY cell = ImfPow2Exponent(scale, &k) ? state->tileDim(scale) : head_->dimAtScale(scale);
  if (cell.x <= 0 || cell.y <= 0 || rect.isEmpty()) return;
  auto down = [](int v, int d) { return int(std::floor(double(v) / d)); };
  auto up = [](int v, int d) { return int(std::ceil(double(v) / d)); };
  // Rounding outward takes in cells touched only in part: with cells 256 wide, x from -10 to 300
  // gives columns -1, 0 and 1. Integer division would turn -10 / 256 into 0 and miss the first.
  int c0 = down(rect.x0, cell.x), c1 = up(rect.x1, cell.x);
  int r0 = down(rect.y0, cell.y), r1 = up(rect.y1, cell.y);
  for (int row = r0; row < r1; ++row)
    for (int col = c0; col < c1; ++col)
      hotList_.touch(ImfTAS_HotlistKey(ImfTileAddrSpatial(scale, col, row, cell.x, cell.y)));
}

void ImfImage::receive(IgcMessage* message) {
  if (auto* notice = dynamic_cast<ImfMsgNotifyDelta*>(message))
    notify(notice->area(), notice->origin(), notice->reason());
}
