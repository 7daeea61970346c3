#pragma once
// Work nodes: works that compute a result from the results of their
// suppliers and hand it on to their consumers.
//
// Suppliers are attached in batches: all needed at once (addSuppliers, a
// batch node runs once every supplier of the current generation is done) or
// one after the other (addSuppliersInOrder, a serial node runs once per
// supplier, each time with the first one whose result could be locked). A
// run calls doWork with the locked supplier edges; completion reaches the
// consumers as SupplyIsDone messages, failures as CatchException. Wanting
// flows the other way: a node's ranks are the maximum of its own intrinsic
// rank and what its consumers want, so wanting one node pulls its whole
// supplier tree up the run queues.
//
// A node's supplier and consumer lists are edited only by its own handlers
// (one at a time) and by its owner's addSuppliers, which must not race with
// the node's own handlers: call it before the node is wanted, or from the
// node's own doWork. Other threads only read the lists through snapshots;
// every edit runs under the graph edit protocol (GraphEdit) against them.
//
// Counters are 32-bit: a node may have far more than 32767 suppliers (the
// save root of a huge image, a wanter over many tiles).

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcDumpable.h"
#include "Igc/IgcRefCount2.h"
#include "IgcWork/IgcWorkSupplierNode.h"
#include "IgcWork/IgcWork__.h"

class IgcWorkNode : public IgcWork__, public IgcAllocPool {
 public:
  using SupplierList = IgcWorkSupplierNode::List;
  using SupplierIter = IgcWorkSupplierNode::Iterator;
  using ConsumerList = IgcWorkConsumerNode::List;

  // Attach offsets grow by this much per supplier of a serial node.
  static constexpr int32_t kSerialOffsetStep = 2684;

  // Empty lists, every counter 0, batch.
  IgcWorkNode() noexcept;
  // Deletes edges still listed (releasing suppliers, and the soft
  // references of consumers whose Detach never arrived).
  ~IgcWorkNode() override;

  // ---- cacheable and work slots ----
  // Ends the process at "IgcWorkNode": a node class that can be discarded
  // must override it.
  void discardContents() override;
  // Posts a Purge message (which carries the soft reference purgeNow took).
  void purge() override;

  // The supplier side of an edge: lists the consumer; answers at once with
  // CatchException (IgcWorkEx_AttachFailed) when this node has failed, or
  // with SupplyIsDone when it is done; then asks for a rank update.
  void onAttach(IgcWork__* consumer, int32_t offset, int32_t generation) override;
  // Records the exception (disabling the node), calls onException, and
  // forwards it once to every consumer, or to failed() when there is none.
  void onCatchException(IgcException* e) override;
  // Drops the suppliers, accepts the result and becomes done; a failure is
  // IgcWorkEx_DeliverResultFailed.
  void onDeliverResult(IgcWorkResultHolder* holder) override;
  // Drops the suppliers, then the work's destroy steps.
  void onDestroy() override;
  // Unlists the consumer (the process ends at "IgcWork_I" when it is not
  // listed), drops its soft reference and asks for a rank update.
  void onDetach(IgcWork__* consumer) override;
  // Detaches every supplier; no runs remain; a batch node starts a new generation.
  void onDropSuppliers() override;
  // Refused (0) while a run is pending. Otherwise the work's purge; unless
  // refused, the suppliers are dropped, consumers of a discarded result are
  // told SupplyIsNotDone, and the node is scheduled again when wanted.
  int onPurge() override;
  // One run less pending; the last one leaves the node Waiting (runs to
  // come) or makes it done, and releases the self hold.
  void onRunCompleted() override;
  // Ends one run left pending by doWork without changing the state.
  void endPendingRun();
  void onSupplyIsDone(int32_t generation) override;
  void onSupplyIsNotDone(int32_t generation) override;
  // Every other consumer is told SupplyIsNotDone.
  void onSupplyStolen(IgcWork__* stealer) override;
  // Locks the suppliers and, when it may, runs doWork with the locked ones.
  void onTryRun() override;
  // Queued when wanted, not Done, and serial or (Waiting with every
  // supplier of the generation done).
  void scheduleIfRunnable() override;
  // The work's steps, then every supplier recomputes its ranks.
  void setRank(IgcPriRank newWant, IgcPriRank oldWant, IgcPriRank newOrder) override;
  // want: the maximum of 0, intrinsicPri and the consumers' wantRank.
  // order: the maximum of 0 and each consumer's orderRank less its attach
  // offset, raised to intrinsicPri - rankOffset (but not below the class base
  // of intrinsicPri) when below it.
  void estimate(IgcPriRank& want, IgcPriRank& order) override;

  // ---- node slots ----
  // Computes the result from the locked suppliers [first, end) (all of a
  // batch, one of a serial node; empty when the node has none). Returns null
  // when the run is complete, non-null when it continues elsewhere: whoever
  // finishes it posts RunCompleted or delivers the result.
  virtual void* doWork(SupplierIter first, SupplierIter end) = 0;
  // Called when the node becomes done.
  virtual void onDone() {}
  // Ends the process at "IgcWorkNode" unless overridden.
  virtual void reservedHook(IgcWork__* stealer);
  // Takes the result that DeliverResult brings; ends the process at
  // "IgcWorkNode" unless overridden.
  virtual void acceptResult(IgcWorkResultHolder* holder);

  // ---- attaching ----
  // Clears serial and attaches the edges (moved out of the list); nothing
  // for an empty list. A dying node attaches nothing: the edges are deleted.
  void addSuppliers(SupplierList& edges);
  // Sets serial and attaches the edges (moved out of the list), as above.
  void addSuppliersInOrder(SupplierList& edges);

  // 1 + i x 2684 for a serial node, 1 for a batch node (clamped to 32 bits).
  static int32_t attachOffset(int64_t i, bool serial) noexcept;

  // ---- fields ----
  bool isSerial() const noexcept { return serial_.load(std::memory_order_acquire); }
  int32_t suppliersLeft() const noexcept { return suppliersLeft_.load(std::memory_order_acquire); }
  int32_t suppliersAdded() const noexcept { return suppliersAdded_.load(std::memory_order_acquire); }
  int32_t runsRemaining() const noexcept { return runsRemaining_.load(std::memory_order_acquire); }
  int32_t runsPending() const noexcept { return runsPending_.load(std::memory_order_acquire); }
  uint8_t batchGeneration() const noexcept { return batchGeneration_.load(std::memory_order_acquire); }
  bool holdsSelf() const noexcept { return bool(selfHold_); }
  // Whether an exception disabled the node.
  bool isDisabled() const noexcept { return hasResult(); }

  // Counts of the lists, for the node's own handlers and for tests.
  int supplierCount() const noexcept { return suppliers_.count(); }
  int consumerCount() const noexcept { return consumers_.count(); }
  // A wanted work with an attached consumer that has not taken its contents
  // yet: purged, it would only be computed again for that consumer.
  bool isAwaited() const noexcept {
    return awaiting_.load(std::memory_order_seq_cst) > 0 && wantRank().isWanted();
  }
  // Marks the node set aside and answers whether it is awaited. A node no
  // longer awaited by the time the mark is set is not set aside (false),
  // unless a put-back took the mark first: that one returns it to the heap.
  bool setAsideIfAwaited() noexcept override;

  // ---- graph edit protocol ----
  // Scope of one edit of a node's lists: while no snapshot is being taken
  // the editor only counts itself in the process-wide edit counter; while
  // one is, it takes the lock "IgcWorkNode::GraphDump" instead.
  class GraphEdit {
   public:
    GraphEdit() noexcept;
    ~GraphEdit();
    GraphEdit(const GraphEdit&) = delete;
    GraphEdit& operator=(const GraphEdit&) = delete;

   private:
    bool locked_;
  };
  static int32_t graphEditCount() noexcept;
  static int32_t graphSnapshotCount() noexcept;

  // A snapshot of the node's suppliers and consumers (the caller holds a
  // reference on the node): the snapshot counter goes up, the processor is
  // yielded once, and the lists are copied only when no edit is in progress;
  // otherwise "Race condition in IgcWorkNode::test_getSuppliersConsumers!!"
  // is logged once at level 1 and false returned.
  static bool test_getSuppliersConsumers(const IgcWorkNode* node, std::vector<IgcWork__*>& suppliers,
                                         std::vector<IgcWork__*>& consumers);
  // The node's state for diagnostics: state and markers, suppliers and
  // consumers by class name, counts and ranks.
  void graphDump(std::ostream& os, IgcDumpContext context) const;

 private:
  void attach(SupplierList& edges, bool serial);
  // onDone, Done, a fresh intrinsic rank, SupplyIsDone to the consumers.
  void becomeDone();
  // Asks for a rank update when the ranks the node would estimate differ.
  void updateRanksIfChanged();
  // A node the purger set aside while it was awaited goes back into the
  // purge heap once it no longer is: called after each change of its want
  // and of its consumers.
  void putBackIfNoLongerAwaited();
  // Fails the node with code, the cause being e or, for a foreign exception,
  // IgcEx_Unknown at where.
  void failWith(int32_t code, IgcException* e);

  SupplierList suppliers_;
  ConsumerList consumers_;
  std::atomic<int32_t> awaiting_{0};  // consumers attached, counted for the purger
  std::atomic<bool> setAside_{false};  // left out of the purge heap while awaited
  IgcSoftPointer<IgcWorkNode> selfHold_;
  std::atomic<int32_t> suppliersLeft_{0};
  std::atomic<int32_t> suppliersAdded_{0};
  std::atomic<int32_t> runsRemaining_{0};
  std::atomic<int32_t> runsPending_{0};
  std::atomic<uint8_t> batchGeneration_{0};
  std::atomic<bool> serial_{false};
};
