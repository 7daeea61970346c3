/*
 * Drives a work by messages. Posting appends to the work's own queue under its message lock and
 * pushes the work to the scheduler's FIFO once; a worker then delivers the queue in order. Rank
 * changes mark the work dirty and put it on the finalize list, and finalizeStep recomputes the
 * ranks and lets setRank update the purge key and the run queue. onDestroy and onPurge take a
 * work's contents apart, turning a failure into a failed work.
 */
#include "IgcWork/IgcWork__.h"

#include <memory>

#include "Igc/IgcExceptionQueue.h"
#include "IgcWork/IgcPurger.h"
#include "IgcWork/IgcWorkCatch.h"
#include "IgcWork/IgcWorkException.h"
#include "IgcWork/IgcWorkScheduler.h"

namespace {

// The pool of message locks shared by every work, each on a cache line of its own.
struct alignas(64) MsgLockSlot_ {
  constexpr MsgLockSlot_() noexcept : mutex("IgcWork::MsgLockMulti", IgcMutexKind::Adaptive) {}
  IgcMutex mutex;
};
constinit MsgLockSlot_ gMsgLocks[IgcWork__::kMsgLockCount];
constinit std::atomic<uint32_t> gMsgLockIndex{0};

IgcMutex* nextMessageLock() noexcept {
  // Locks are dealt out in turn, so unrelated works can share one. The counter may wrap, as only
  // its remainder counts.
  uint32_t i = gMsgLockIndex.fetch_add(1, std::memory_order_relaxed) + 1;
  return &gMsgLocks[i % IgcWork__::kMsgLockCount].mutex;
}

// Does not return: a work that gets a message whose handler it has not overridden ends here.
[[noreturn]] void unhandled(int line) noexcept { IgcUnrecoverable(IgcNewWhere("IgcWork__", line)); }

}  // namespace

IgcMutex* IgcWork__::messageLockAt(int i) noexcept { return &gMsgLocks[i].mutex; }

int IgcWork__::messageLockIndex(const IgcMutex* m) noexcept {
  for (int i = 0; i < kMsgLockCount; ++i)
    if (&gMsgLocks[i].mutex == m) return i;
  return -1;
}

IgcWork__::IgcWork__() noexcept : msgLock_(nextMessageLock()) {}

IgcWork__::~IgcWork__() { discardMessages(); }

// ---- cacheable slots ----

void IgcWork__::becomeZombie() {
  IgcCacheable::becomeZombie();
  IgcWorkCatchAndPost("IgcWork", __LINE__, [this] {
    postDestroy();
    dropIntrinsicRank();
  });
}

void IgcWork__::addToFinalizeList() { IgcWorkScheduler::instance().addToFinalizeList(this); }

// ---- handlers without a default ----

void IgcWork__::onAttach(IgcWork__*, int32_t, int32_t) { unhandled(__LINE__); }
void IgcWork__::onCatchException(IgcException*) { unhandled(__LINE__); }
void IgcWork__::onDeliverResult(IgcWorkResultHolder*) { unhandled(__LINE__); }
void IgcWork__::onDetach(IgcWork__*) { unhandled(__LINE__); }
void IgcWork__::onDropSuppliers() { unhandled(__LINE__); }
void IgcWork__::onRunCompleted() { unhandled(__LINE__); }
void IgcWork__::onSupplyIsDone(int32_t) { unhandled(__LINE__); }
void IgcWork__::onSupplyIsNotDone(int32_t) { unhandled(__LINE__); }
void IgcWork__::onSupplyStolen(IgcWork__*) { unhandled(__LINE__); }

// ---- destroy and purge ----

void IgcWork__::onDestroy() {
  IgcWorkState s = workState();
  // Only a purgeable work that has begun or finished running is cleaned up; in other states
  // cleanup is skipped.
  if ((s == IgcWorkState::Running || s == IgcWorkState::Done) && isPurgeable()) {
    IgcWorkCatch(
        "IgcWork", __LINE__, [this] { cleanup(); },
        [this](IgcException* e) {
          IgcExceptionPtr cause(e);
          IgcWorkException::failWork(this, IgcWorkException::CleanupFailed, e);
        });
  }
  IgcWorkScheduler::instance().removeRunnable(this);
  // Out of the purge heap and the purgeable list (dropping the heap's soft
  // reference); a zombie is never put back.
  IgcCacheable::becomeZombie();
}

int IgcWork__::onPurge() {
  bool refused;
  bool wasDone = false;
  {
    IgcMutexLock hold(stateLock());
    // Tested under the same lock as the change to Waiting, so the decision and the new state
    // belong together.
    refused = stickyCount() >= 1;
    if (!refused) {
      wasDone = isDone();
      setWorkState(IgcWorkState::Waiting);
    }
  }
  if (refused) {
    releaseSoftRef();  // the purge's reference; a cache-locked work keeps its contents
    return 0;
  }
  // A live work that was done has a result to discard; one not done, or dying, is only cleaned up.
  const bool cleanupOnly = !wasDone || isDying();
  const int32_t code = cleanupOnly ? IgcWorkException::CleanupFailed : IgcWorkException::PurgeFailed;
  const bool failedCall = !IgcWorkCatch(
      "IgcWorkPurge", __LINE__,
      [&] {
        if (cleanupOnly)
          cleanup();
        else
          discard();
      },
      [&](IgcException* e) {
        IgcExceptionPtr cause(e);
        IgcWorkException::failWork(this, code, e);
      });
  // The delivering worker's FIFO reference keeps the work alive past this.
  resetAfterPurge(true);
  // 1 means a done work was purged without trouble, 2 that it was not done or the call failed; a
  // refusal returned 0 above.
  return (!wasDone || failedCall) ? 2 : 1;
}

// ---- scheduling and ranks ----

void IgcWork__::scheduleIfRunnable() {
  // enqueueRunnable itself turns away works that are dying, have a result or are queued already.
  if (workState() == IgcWorkState::Waiting) IgcWorkScheduler::instance().enqueueRunnable(this);
}

void IgcWork__::estimate(IgcPriRank& want, IgcPriRank& order) {
  want = intrinsicPri();
  order = intrinsicPri();
}

void IgcWork__::setRank(IgcPriRank newWant, IgcPriRank oldWant, IgcPriRank newOrder) {
  if (isInPurgeHeap()) {
    const int32_t pending = pendingRank().value();
    int32_t key;
    // A pending rank above the new want is blended as a step of its own, so the peak still marks
    // the purge key. With old 10, pending 50 and new 20, the key is blended from 10 to 50 and then
    // from 50 to 20; with pending 0 it is blended once, from 10 to 20.
    if (pending > newWant.value()) {
      int32_t k1 = blendRank(oldWant.value(), pending, purgePri());
      key = blendRank(pending, newWant.value(), k1);
    } else {
      key = blendRank(oldWant.value(), newWant.value(), purgePri());
    }
    setPendingRank(IgcPriRank(0));
    if (key != purgePri()) setPurgeKey(key, false);
  } else {
    setPendingRank(IgcPriRank(0));
  }
  IgcWorkScheduler::instance().applyRanks(this, newWant, newOrder);
  // applyRanks only moves or drops a work that is already queued, so one that was unwanted until
  // now is entered here.
  if (!oldWant.isWanted()) scheduleIfRunnable();
  if (workState() == IgcWorkState::Running) onRankChanged(newWant);
}

void IgcWork__::finalizeStep() {
  IgcPriRank want = wantRank();
  IgcPriRank order = orderRank();
  if (rankDirty()) {
    // Cleared before the estimate: a change that arrives while it runs sets the flag again and
    // lists the work for another round.
    clearRankDirty();
    estimate(want, order);
  }
  if (want == wantRank() && order == orderRank()) return;
  setRank(want, wantRank(), order);
}

void IgcWork__::setIntrinsicRank(IgcPriRank r) {
  exchangeIntrinsicPri(r);
  requestRankUpdate();
}

void IgcWork__::dropIntrinsicRank() {
  IgcPriRank::deleteRankNode(this);
  if (exchangeIntrinsicPri(IgcPriRank(0)).value() != 0) {
    requestRankUpdate();
  } else if (wantRank().isWanted()) {
    // Lets a wanted work recompute its ranks without its owner's rank.
    if (!testAndSetRankDirty()) addToFinalizeList();
  }
}

void IgcWork__::requestRankUpdate() {
  // While the flag is set an update is already due, so several changes in a row cost one
  // recomputation.
  if (!testAndSetRankDirty()) addToFinalizeList();
}

bool IgcWork__::addRefOrRevive() const noexcept {
  if (!IgcRefCount2::addRefOrRevive()) return false;
  IgcWorkCatchAndPost("IgcWork", __LINE__, [this] { const_cast<IgcWork__*>(this)->scheduleIfRunnable(); });
  return true;
}

// ---- posting ----

void IgcWork__::postWorkMessage(IgcWork__* work, IgcWorkMsg* msg) {
  msg->next_ = nullptr;
  {
    IgcMutexLock hold(work->msgLock_);
    *work->msgTail_ = msg;
    // msgTail_ points at the last message's next_, or at msgHead_ when the queue is empty, so
    // appending needs no special case.
    work->msgTail_ = &msg->next_;
    if (work->messageQueuedFlag().load(std::memory_order_relaxed)) return;  // a worker will find it
    work->messageQueuedFlag().store(1, std::memory_order_relaxed);
  }
  IgcWorkScheduler::instance().pushMessageWork(work);
}

void IgcWork__::postAttach(IgcWork__* consumer, int32_t offset, int32_t generation) {
  post(new IgcWorkMsg_Attach(consumer, offset, generation));
}
void IgcWork__::postCatchException(IgcException* e) { post(new IgcWorkMsg_CatchException(e)); }
void IgcWork__::postDestroy() { post(new IgcWorkMsg_Destroy); }
void IgcWork__::postDetach(IgcWork__* consumer) { post(new IgcWorkMsg_Detach(consumer)); }
void IgcWork__::postDropSuppliers() { post(new IgcWorkMsg_DropSuppliers); }
void IgcWork__::postFinalize() { post(new IgcWorkMsg_Finalize); }
void IgcWork__::postPurge() { post(new IgcWorkMsg_Purge); }
void IgcWork__::postRunCompleted() { post(new IgcWorkMsg_RunCompleted); }
void IgcWork__::postSupplyIsDone(int32_t generation) { post(new IgcWorkMsg_SupplyIsDone(generation)); }
void IgcWork__::postSupplyIsNotDone(int32_t generation) { post(new IgcWorkMsg_SupplyIsNotDone(generation)); }
void IgcWork__::postSupplyStolen(IgcWork__* stealer) { post(new IgcWorkMsg_SupplyStolen(stealer)); }
void IgcWork__::postTryRun() { post(new IgcWorkMsg_TryRun); }

void IgcWork__::deliverResult(IgcWorkResultHolder* holder) {
  if (isDying()) return;
  post(new IgcWorkMsg_DeliverResult(holder));
}

// ---- delivery ----

IgcWorkMsg* IgcWork__::popMessage() noexcept {
  IgcMutexLock hold(msgLock_);
  IgcWorkMsg* m = msgHead_;
  if (!m) {
    // Cleared under the lock that found the queue empty. A later post then sees the flag clear and
    // pushes the work again; cleared outside the lock, a message could be left with no worker
    // coming for it.
    messageQueuedFlag().store(0, std::memory_order_relaxed);
    return nullptr;
  }
  msgHead_ = m->next_;
  if (!msgHead_) msgTail_ = &msgHead_;
  m->next_ = nullptr;
  return m;
}

int IgcWork__::deliverMessages() {
  int result = 0;
  // Runs until the queue is empty, so messages that handlers post to this same work are delivered
  // in this call too. The queued flag stays set meanwhile, which keeps posts from pushing the work
  // again.
  while (IgcWorkMsg* m = popMessage()) {
    if (result == 0) result = 1;
    std::unique_ptr<IgcWorkMsg> own(m);
    // Caught per message, so one that throws does not keep the rest from being delivered.
    IgcWorkCatchAndPost("IgcWorkScheduler", __LINE__, [&] {
      // A 2 sticks: results 1, 2, 1 return 2. An empty queue returns 0.
      if (m->deliver(this) == 2) result = 2;
    });
  }
  return result;
}

void IgcWork__::discardMessages() noexcept {
  IgcWorkMsg* list;
  {
    IgcMutexLock hold(msgLock_);
    // The whole chain is detached under the lock and deleted after it, since other works may share
    // this lock.
    list = msgHead_;
    msgHead_ = nullptr;
    msgTail_ = &msgHead_;
    messageQueuedFlag().store(0, std::memory_order_relaxed);
  }
  while (list) {
    IgcWorkMsg* next = list->next_;
    delete list;
    list = next;
  }
}

int IgcWork__::queuedMessageCount() const {
  IgcMutexLock hold(msgLock_);
  int n = 0;
  for (const IgcWorkMsg* m = msgHead_; m; m = m->next_) ++n;
  return n;
}
