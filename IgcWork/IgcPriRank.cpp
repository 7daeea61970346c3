/*
 * Computes priority ranks, each a class plus a fraction, and hands out intrinsic ranks to works. A
 * shared counter steps downwards, so a later work of the same class ranks below an earlier one.
 * Ranked works sit in a list, highest first, and each node holds a soft reference to its work.
 * gRankLock guards the list and counter; methods call each other while holding it, so it must
 * allow the same thread to enter again.
 */
#include "IgcWork/IgcPriRank.h"

#include <cmath>
#include <ostream>

#include "Igc/IgcMutex.h"
#include "IgcWork/IgcWorkRanked.h"

int32_t IgcPriRank::fractionFor(double x) noexcept {
  // The clamped value drives every later rule: a negative x gives 0, not 1.
  double c = x;
  if (!(c >= 0.0)) c = 0.0;              // negative or NaN
  if (c >= 1.0) c = 0.9999999999999998;  // 1 - 2^-52
  int64_t f = int64_t(std::trunc(c * double(kFractionOne)));
  // A tiny positive fraction is rounded up to 1, so that only a true zero gives 0.
  if (f == 0 && c != 0.0) f = 1;
  if (f >= int64_t(kFractionOne) && !(c > 1.0)) f = kFractionOne - 1;
  return int32_t(f);
}

IgcPriRank IgcPriRank::withFraction(double x) const noexcept {
  // The sum is formed in unsigned arithmetic, where an overflow is well defined.
  return IgcPriRank(int32_t(uint32_t(classBase().value_) + uint32_t(fractionFor(x))));
}

// The sum is clamped and never carries into another class: 0.75 plus 0.5 gives the highest
// fraction of the same class.
IgcPriRank IgcPriRank::addFraction(double delta) const noexcept { return withFraction(fractionReal() + delta); }

std::ostream& operator<<(std::ostream& os, IgcPriRank r) {
  std::streamsize old = os.precision(12);
  os << (double(r.fraction()) * (1.0 / double(IgcPriRank::kFractionOne)) + double(r.cls())) << " [int " << r.value()
     << "]";
  // Puts back the stream's precision, which belongs to the caller.
  os.precision(old);
  return os;
}

// ---- intrinsic ranks ----

namespace {

IgcMutex gRankLock("IgcPriRank::Lock");

struct RankList {
  IgcDqNodeRoot__<IgcPriRank_Node, IgcPriRank_Cmp, IgcPriRank_Node_d> root;
  IgcPriRank counter{IgcPriRank::kFractionOne / 2};
  double step = -1.0 / double(IgcPriRank::kFractionOne);
  int32_t liveNodes = 0;
  bool closed = false;

  void deleteAll() {
    while (IgcPriRank_Node* n = root.first()) {
      // The node's reference passes to w, which keeps the work alive while the node's destructor
      // still writes to it.
      IgcWorkRanked* w = n->releaseWork();
      delete n;
      w->releaseSoftRef();
    }
  }
};

// Under gRankLock. The list lives as long as the process (threads may still
// rank works while statics are destroyed); its nodes are deleted at exit.
RankList& rankList() {
  static RankList* const list = new RankList;
  return *list;
}

struct RankListAtExit {
  RankListAtExit() { rankList(); }
  ~RankListAtExit() {
    IgcMutexLock hold(gRankLock);
    rankList().deleteAll();
    // Static destructors that run later may still rank works; from here on assignIntrinsicRank()
    // makes no nodes for them.
    rankList().closed = true;
  }
};
RankListAtExit gRankListAtExit;

// Under the lock: steps the counter and returns its new fraction.
int32_t stepCounter(RankList& l) {
  l.counter = l.counter.addFraction(l.step);
  return l.counter.fraction();
}

// Under the lock: moves the node to the tail, then towards the head past nodes of lower intrinsicPri.
void placeNode(RankList& l, IgcPriRank_Node* n) {
  n->unlink();
  l.root.append(n);
  IgcPriRank mine = n->work()->intrinsicPri();
  for (;;) {
    auto* prev = n->prev();
    if (prev == &l.root) break;
    // Stops at an equal rank, so ties keep their order of arrival. A 5 appended to 9, 7, 3 passes
    // the 3 and stops behind the 7.
    if (!(prev->object()->work()->intrinsicPri() < mine)) break;
    n->unlink();
    prev->linkBefore(n);
  }
}

}  // namespace

// Sorts higher ranks first, the same order that placeNode() keeps.
bool IgcPriRank_Cmp::operator()(const IgcPriRank_Node& a, const IgcPriRank_Node& b) const noexcept {
  return a.work()->intrinsicPri() > b.work()->intrinsicPri();
}

// Nodes must be made and deleted under gRankLock, since liveNodes and the list have no other
// protection.
IgcPriRank_Node::IgcPriRank_Node(IgcWorkRanked* work) noexcept : work_(work) {
  work->addSoftRef();
  work->rankNode_ = this;
  ++rankList().liveNodes;
}

IgcPriRank_Node::~IgcPriRank_Node() {
  unlink();
  --rankList().liveNodes;
  if (work_->rankNode_ == this) work_->rankNode_ = nullptr;
  // False after releaseWork(), when the caller has taken over the reference.
  if (owned_) work_->releaseSoftRef();
}

void IgcPriRank::assignIntrinsicRank(IgcWorkRanked* work, int cls) {
  IgcMutexLock hold(gRankLock);
  RankList& l = rankList();
  if (l.closed || work->isZombie()) return;
  IgcPriRank_Node* n = work->rankNode();
  // A listed work reuses its node, so no work appears twice.
  if (!n) n = new IgcPriRank_Node(work);
  int32_t f = stepCounter(l);
  // The rank must be stored before placeNode(), which reads it to find the position.
  storeIntrinsicRank(work, make(cls, uint32_t(f)));
  placeNode(l, n);
}

void IgcPriRank::reassignIntrinsicRank(IgcWorkRanked* work) { assignIntrinsicRank(work, work->intrinsicPri().cls()); }

void IgcPriRank::reassignIntrinsicRankIfListed(IgcWorkRanked* work) {
  // Held over both the test and the call, so that the node can't be deleted in between.
  IgcMutexLock hold(gRankLock);
  if (work->rankNode()) reassignIntrinsicRank(work);
}

void IgcPriRank::storeIntrinsicRank(IgcWorkRanked* work, IgcPriRank rank) {
  IgcMutexLock hold(gRankLock);
  // The rank is stored before rankDirty is tested, so that a finalize step
  // that clears the flag after this test reads the new rank.
  IgcPriRank old = work->exchangeIntrinsicPri(rank);
  if (old == rank) return;
  // Only the first change since the flag was cleared adds the work to the finalize list.
  if (!work->testAndSetRankDirty()) work->addToFinalizeList();
}

void IgcPriRank::deleteRankNode(IgcWorkRanked* work) {
  IgcWorkRanked* drop = nullptr;
  {
    IgcMutexLock hold(gRankLock);
    if (IgcPriRank_Node* n = work->rankNode()) {
      drop = n->releaseWork();
      delete n;
    }
  }
  // Released after unlocking, as this may destroy the work.
  if (drop) drop->releaseSoftRef();
}

void IgcPriRank::setRankOffset(IgcWorkRanked* work, int32_t offset) {
  IgcMutexLock hold(gRankLock);
  work->setRankOffsetField(offset);
  if (!work->testAndSetRankDirty()) work->addToFinalizeList();
}

// Shows the counter's current fraction without using it up; nextRank() steps first.
IgcPriRank IgcPriRank::peekRank(int cls) {
  IgcMutexLock hold(gRankLock);
  return make(cls, uint32_t(rankList().counter.fraction()));
}

IgcPriRank IgcPriRank::nextRank(int cls) {
  IgcMutexLock hold(gRankLock);
  RankList& l = rankList();
  // Once the counter falls below a quarter, the listed works are renumbered from one half
  // downwards. Fractions 900, 500 and 400 in one class become half - 1, half - 2 and half - 3: the
  // order stays and there is room again.
  if (l.counter.fraction() < kFractionOne / 4) {
    // Needed because storeIntrinsicRank() changes a rank without moving its node.
    l.root.sort();
    l.counter = IgcPriRank(kFractionOne / 2);
    for (auto it = l.root.begin(); it != l.root.end(); ++it) {
      IgcWorkRanked* w = it->work();
      storeIntrinsicRank(w, make(w->intrinsicPri().cls(), uint32_t(stepCounter(l))));
    }
  }
  return make(cls, uint32_t(stepCounter(l)));
}

// Combines the class of like with the counter's current fraction and does not step the counter.
IgcPriRank IgcPriRank::rankLike(IgcPriRank like) {
  IgcMutexLock hold(gRankLock);
  return IgcPriRank(int32_t(uint32_t(like.classBase().value()) + uint32_t(rankList().counter.fraction())));
}

int32_t IgcPriRank::counterFraction() {
  IgcMutexLock hold(gRankLock);
  return rankList().counter.fraction();
}

int32_t IgcPriRank::liveNodeCount() {
  IgcMutexLock hold(gRankLock);
  return rankList().liveNodes;
}

void IgcPriRank::resetCounterForTest(int32_t fraction) {
  IgcMutexLock hold(gRankLock);
  // The mask strips any class bits from the given value.
  rankList().counter = IgcPriRank(fraction & kFractionMask);
}

int IgcPriRank::listedWorks(IgcWorkRanked** out, int capacity) {
  IgcMutexLock hold(gRankLock);
  int n = 0;
  for (auto& node : rankList().root) {
    // Returns the full count even if out is too small: 5 works with capacity 3 fill 3 places and
    // return 5. The pointers carry no reference.
    if (n < capacity) out[n] = node.work();
    ++n;
  }
  return n;
}

void IgcPriRank::deleteAllRankNodes() {
  IgcMutexLock hold(gRankLock);
  // Leaves the list open, so works can be ranked again afterwards.
  rankList().deleteAll();
}

void IgcPriRank::dump(std::ostream& os, IgcDumpContext context, IgcPriRank r) {
  IgcDumpPrefix(os, context);
  os << r << '\n';
}
