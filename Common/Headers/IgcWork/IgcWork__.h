#pragma once
// Work objects: actors of the scheduler. Other parties post messages to a
// work; workers deliver them one at a time, in posting order, by calling the
// work's handler slots. A work is also a cacheable whose result the purger
// may discard.
//
// messageQueued is set when the work enters the scheduler's FIFO and cleared
// only by the worker that finds the message list empty, under the message
// lock that appends: a work is in the FIFO at most once and at most one
// worker drains it at any time.

#include <atomic>
#include <cstdint>

#include "Igc/IgcDq.h"
#include "Igc/IgcException.h"
#include "Igc/IgcMutex.h"
#include "IgcWork/IgcFifo.h"
#include "IgcWork/IgcPriRank.h"
#include "IgcWork/IgcWorkMsg.h"
#include "IgcWork/IgcWorkRanked.h"
#include "IgcWork/IgcWorkResultHolder.h"

class IgcWork__;

// Tags of the FIFO, finalize and run links.
struct IgcWork__Message_d {};
struct IgcWork__Finalize_d {};
struct IgcWork__Run_d {};
// The finalize list keeps arrival order; it is never sorted.
struct IgcWork__Finalize_d_cmp {
  bool operator()(const IgcWork__&, const IgcWork__&) const noexcept { return false; }
};

class IgcWork__ : public IgcWorkRanked,
                  public IgcFifoNode<IgcWork__, IgcWork__Message_d>,
                  public IgcDqNode<IgcWork__, IgcWork__Finalize_d_cmp, IgcWork__Finalize_d> {
 public:
  using FifoNode = IgcFifoNode<IgcWork__, IgcWork__Message_d>;
  using FinalizeNode = IgcDqNode<IgcWork__, IgcWork__Finalize_d_cmp, IgcWork__Finalize_d>;

  static constexpr int kMsgLockCount = 5;
  static constexpr int64_t kDefaultMemoryCost = 131072;

  // The cacheable part, empty links and message list, the next message lock
  // of the pool "IgcWork::MsgLockMulti", ranks and node id zero.
  IgcWork__() noexcept;
  // Deletes messages still listed (left behind by a scheduler stop).
  ~IgcWork__() override;

  // ---- cacheable slots ----
  // The cacheable part leaves the purge heap, a Destroy message is posted
  // and the intrinsic rank is dropped.
  void becomeZombie() override;
  IgcPriRank rank() const override { return orderRank(); }
  // A work is never produced synchronously by a cache lock.
  bool produceNow() override { return false; }
  void addToFinalizeList() override;

  // ---- work slots ----
  // Throws away the result and everything the work holds.
  virtual void cleanup() = 0;
  // The work is the last one to see the exception (borrowed).
  virtual void failed(IgcException* e) = 0;
  virtual void discard() { cleanup(); }
  // Bytes the work expects to allocate when run; runs are admitted against
  // the memory budget with it.
  virtual int64_t memoryCost() const { return kDefaultMemoryCost; }
  virtual void onRankChanged(IgcPriRank /*newWant*/) {}
  // Given one reference, which it drops.
  virtual void onException(IgcExceptionPtr /*e*/, int32_t /*code*/) {}

  // Handlers. Those of Attach, CatchException, DeliverResult, Detach,
  // DropSuppliers, RunCompleted, SupplyIsDone, SupplyIsNotDone and
  // SupplyStolen end the process at "IgcWork__": a class that can receive one
  // must override it. Exceptions and holders are borrowed from the message.
  virtual void onAttach(IgcWork__* consumer, int32_t offset, int32_t generation);
  virtual void onCatchException(IgcException* e);
  virtual void onDeliverResult(IgcWorkResultHolder* holder);
  // Cleans up a work that ran (purgeable ones), reporting a failure to the
  // work as IgcWorkEx_CleanupFailed, then leaves the run queue and the heap.
  virtual void onDestroy();
  virtual void onDetach(IgcWork__* consumer);
  virtual void onDropSuppliers();
  // Purges the work: 0 refused (cache-locked), 1 a Done work's contents were
  // discarded, 2 otherwise (not Done, or the call failed). Drops the soft
  // reference the purge took.
  virtual int onPurge();
  virtual void onRunCompleted();
  virtual void onSupplyIsDone(int32_t generation);
  virtual void onSupplyIsNotDone(int32_t generation);
  virtual void onSupplyStolen(IgcWork__* stealer);
  virtual void onTryRun() = 0;
  // Puts the work into its run queue when it is Waiting.
  virtual void scheduleIfRunnable();
  // Applies new ranks: purge key, run queue, scheduling, onRankChanged.
  virtual void setRank(IgcPriRank newWant, IgcPriRank oldWant, IgcPriRank newOrder);
  // Both ranks from intrinsicPri.
  virtual void estimate(IgcPriRank& want, IgcPriRank& order);

  // ---- posting ----
  // Appends the message; the first message of an idle work puts the work
  // into the scheduler's FIFO (with one soft reference) and wakes a worker.
  static void postWorkMessage(IgcWork__* work, IgcWorkMsg* msg);
  void post(IgcWorkMsg* msg) { postWorkMessage(this, msg); }
  void postAttach(IgcWork__* consumer, int32_t offset, int32_t generation);
  // The message takes one reference on the exception.
  void postCatchException(IgcException* e);
  void postDestroy();
  void postDetach(IgcWork__* consumer);
  void postDropSuppliers();
  void postFinalize();
  void postPurge();
  void postRunCompleted();
  void postSupplyIsDone(int32_t generation);
  void postSupplyIsNotDone(int32_t generation);
  void postSupplyStolen(IgcWork__* stealer);
  void postTryRun();
  // Takes a reference on the holder and posts DeliverResult; nothing when
  // the work is dying.
  void deliverResult(IgcWorkResultHolder* holder);

  // ---- delivery (by the worker that took the work out of the FIFO) ----
  // Delivers every queued message in order: 0 when none was queued, 2 when a
  // TryRun was among them, 1 otherwise. An exception from a handler is posted
  // to "Ex Queue" and the drain goes on with the next message.
  int deliverMessages();
  // The Finalize message: recompute the ranks when rankDirty is set and
  // apply them when they changed.
  void finalizeStep();
  // Deletes the queued messages undelivered and clears messageQueued (a
  // scheduler stop emptying its FIFO).
  void discardMessages() noexcept;
  // Messages queued now (under the message lock).
  int queuedMessageCount() const;

  // ---- ranks ----
  // Sets intrinsicPri and requests a rank recomputation.
  void setIntrinsicRank(IgcPriRank r);
  // Deletes the rank node; a non-zero intrinsicPri becomes 0 (with a
  // recomputation), otherwise a wanted work is put on the finalize list.
  void dropIntrinsicRank();
  // Sets rankDirty and puts the work on the finalize list, once.
  void requestRankUpdate();
  // The cache's lookup (IgcRefCount2::addRefOrRevive) for works: a work
  // taken back after its last strong release is scheduled when it can run,
  // since what reached it while it was dying (a TryRun, the last supply)
  // scheduled nothing. True when it was taken back.
  bool addRefOrRevive() const noexcept;

  // Done, with the purge key of class 3 one half, into the purge heap.
  void markDone() { markWorkDone(); }

  // ---- fields ----
  bool isDying() const noexcept { return isZombie(); }
  bool isRunnable() const noexcept { return runQueue_.load(std::memory_order_acquire) >= 0; }
  // The run queue the work sits in (0..2), or -1.
  int runQueue() const noexcept { return runQueue_.load(std::memory_order_acquire); }
  IgcMutex* messageLock() const noexcept { return msgLock_; }
  // The pool of message locks: lock i, and the index of a lock (-1: none of the pool).
  static IgcMutex* messageLockAt(int i) noexcept;
  static int messageLockIndex(const IgcMutex* m) noexcept;
  int32_t nodeId() const noexcept { return nodeId_; }
  void setNodeId(int32_t id) noexcept { nodeId_ = id; }

 private:
  friend class IgcWorkScheduler;

  // The first queued message, taken under the message lock; null (with
  // messageQueued cleared in the same locked section) when there is none.
  IgcWorkMsg* popMessage() noexcept;

  IgcWorkMsg* msgHead_ = nullptr;
  IgcWorkMsg** msgTail_ = &msgHead_;
  IgcMutex* const msgLock_;
  int32_t nodeId_ = 0;
  // The run link: the queue (-1 none) and the place in its heap; under the
  // scheduler's run lock.
  std::atomic<int> runQueue_{-1};
  int runIndex_ = -1;
  uint64_t runSequence_ = 0;  // when it entered its run queue (ties leave in that order)
};
