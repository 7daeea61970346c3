#include "IgcWork/IgcWorkNode.h"

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <string>
#include <typeinfo>

#include "Igc/IgcLogEvent.h"
#include "Igc/IgcMutex.h"
#include "Igc/IgcXY.h"
#include "IgcWork/IgcPriRank.h"
#include "IgcWork/IgcWorkCatch.h"
#include "IgcWork/IgcWorkException.h"
#include "IgcWork/IgcWorkScheduler.h"
#include "Platform/PlatMutex.h"

namespace {

// The graph edit protocol. Editors count themselves first and then look for
// a snapshot (both sequentially consistent), so that either the editor sees
// the snapshot and takes the lock, or the snapshot sees the editor's count
// and copies nothing.
std::atomic<int32_t> gEditCount{0};
std::atomic<int32_t> gSnapshotCount{0};
IgcMutex gGraphDumpLock("IgcWorkNode::GraphDump");
std::atomic<bool> gRaceLogged{false};

// Node ids for the visit lists of work failures; 0 means none yet.
std::atomic<int32_t> gNextNodeId{0};

int32_t nextNodeId() noexcept {
  for (;;) {
    int32_t id = gNextNodeId.fetch_add(1, std::memory_order_relaxed) + 1;
    if (id != 0) return id;
  }
}

// Drops an exception caught by pointer.
void dropCaught(IgcException* e) noexcept { IgcExceptionPtr drop(e); }

std::string className(const IgcWork__* w) {
  const char* mangled = typeid(*w).name();
  int status = 0;
  char* d = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string s = (status == 0 && d) ? d : mangled;
  std::free(d);
  return s;
}

}  // namespace

// ---- graph edit protocol ----

IgcWorkNode::GraphEdit::GraphEdit() noexcept : locked_(false) {
  gEditCount.fetch_add(1, std::memory_order_seq_cst);
  if (gSnapshotCount.load(std::memory_order_seq_cst) != 0) {
    gEditCount.fetch_sub(1, std::memory_order_seq_cst);
    gGraphDumpLock.lock();
    locked_ = true;
  }
}

IgcWorkNode::GraphEdit::~GraphEdit() {
  if (locked_)
    gGraphDumpLock.unlock();
  else
    gEditCount.fetch_sub(1, std::memory_order_seq_cst);
}

int32_t IgcWorkNode::graphEditCount() noexcept { return gEditCount.load(std::memory_order_seq_cst); }
int32_t IgcWorkNode::graphSnapshotCount() noexcept { return gSnapshotCount.load(std::memory_order_seq_cst); }

bool IgcWorkNode::test_getSuppliersConsumers(const IgcWorkNode* node, std::vector<IgcWork__*>& suppliers,
                                             std::vector<IgcWork__*>& consumers) {
  suppliers.clear();
  consumers.clear();
  bool copied = false;
  gSnapshotCount.fetch_add(1, std::memory_order_seq_cst);
  try {
    IgcMutexLock hold(gGraphDumpLock);
    Plat::yieldThread();
    if (gEditCount.load(std::memory_order_seq_cst) == 0) {
      for (const IgcWorkSupplierNode& e : node->suppliers_) suppliers.push_back(e.supplier());
      for (const IgcWorkConsumerNode& c : node->consumers_) consumers.push_back(c.consumer());
      copied = true;
    } else if (!gRaceLogged.exchange(true) && IgcLogWants(1)) {
      IgcLogString_::post("Race condition in IgcWorkNode::test_getSuppliersConsumers!!", IgcNewWhere("IgcWorkNode", __LINE__), 1);
    }
  } catch (...) {
    gSnapshotCount.fetch_sub(1, std::memory_order_seq_cst);
    throw;
  }
  gSnapshotCount.fetch_sub(1, std::memory_order_seq_cst);
  return copied;
}

void IgcWorkNode::graphDump(std::ostream& os, IgcDumpContext context) const {
  static const char* const kStates[] = {"Waiting", "Running", "Done"};
  std::vector<IgcWork__*> sup, con;
  bool copied = test_getSuppliersConsumers(this, sup, con);
  IgcDumpContext inner = context.deeper();

  IgcDumpPrefix(os, context);
  os << "workState    : " << kStates[std::min(int(workState()), 2)];
  if (isDisabled()) os << "   [DISABLED!]";
  if (isRunnable()) os << "   [runnable]";
  if (isInPurgeHeap()) os << "   [purgeable]";
  os << '\n';
  IgcDumpPrefix(os, context);
  os << "suppliers    : " << (copied ? int(sup.size()) : -1) << '\n';
  for (const IgcWork__* w : sup) {
    IgcDumpPrefix(os, inner);
    os << className(w) << '\n';
  }
  IgcDumpPrefix(os, context);
  os << "consumers    : " << (copied ? int(con.size()) : -1) << '\n';
  for (const IgcWork__* w : con) {
    IgcDumpPrefix(os, inner);
    os << className(w) << '\n';
  }
  IgcDumpPrefix(os, context);
  if (isZombie())
    os << "zombie!      : softRefs: " << softRefs() << '\n';
  else
    os << "refs         : " << refs() << '\n';
  IgcDumpPrefix(os, context);
  os << "runsRemaining: " << runsRemaining() << '\n';
  IgcDumpPrefix(os, context);
  os << "runsPending  : " << runsPending() << '\n';
  IgcDumpPrefix(os, context);
  os << "suppliersLeft: " << suppliersLeft() << (isSerial() ? " [serial]" : " [batch]") << '\n';
  IgcDumpPrefix(os, context);
  os << "stickyCount  : " << stickyCount() << '\n';
  IgcDumpPrefix(os, context);
  os << "intrinsicPri : " << intrinsicPri() << '\n';
  IgcDumpPrefix(os, context);
  os << "purgePri     : " << purgePri() << '\n';
  os.flush();
}

// ---- construction ----

IgcWorkNode::IgcWorkNode() noexcept = default;

IgcWorkNode::~IgcWorkNode() {
  suppliers_.deleteAll();
  while (IgcWorkConsumerNode* c = consumers_.popFront()) {
    IgcWork__* w = c->consumer();
    delete c;
    w->releaseSoftRef();
  }
}

int32_t IgcWorkNode::attachOffset(int64_t i, bool serial) noexcept {
  return serial ? IgcSaturateInt(1 + i * int64_t(kSerialOffsetStep)) : 1;
}

// ---- slots without a default ----

void IgcWorkNode::discardContents() { IgcUnrecoverable(IgcNewWhere("IgcWorkNode", __LINE__)); }
void IgcWorkNode::reservedHook(IgcWork__*) { IgcUnrecoverable(IgcNewWhere("IgcWorkNode", __LINE__)); }
void IgcWorkNode::acceptResult(IgcWorkResultHolder*) { IgcUnrecoverable(IgcNewWhere("IgcWorkNode", __LINE__)); }

void IgcWorkNode::purge() { postPurge(); }

// ---- attaching ----

void IgcWorkNode::addSuppliers(SupplierList& edges) { attach(edges, false); }
void IgcWorkNode::addSuppliersInOrder(SupplierList& edges) { attach(edges, true); }

void IgcWorkNode::attach(SupplierList& edges, bool serial) {
  if (edges.isEmpty()) return;
  if (isDying()) {
    edges.deleteAll();  // nothing is attached to a dying node; its suppliers are let go
    return;
  }
  serial_.store(serial, std::memory_order_release);
  if (!serial && runsRemaining_.load(std::memory_order_acquire) == 0) {
    suppliersLeft_.store(0, std::memory_order_release);
    batchGeneration_.fetch_add(1, std::memory_order_acq_rel);
  }
  const int32_t generation = batchGeneration_.load(std::memory_order_acquire);
  const int32_t weight = int32_t(std::trunc(retentionWeight() * 10000.0));
  int32_t n = 0;
  for (auto* p = edges.next(); p != &edges;) {
    IgcWorkSupplierNode* edge = p->object();
    p = p->next();
    IgcWork__* s = edge->supplier();
    if (!s) {
      edge->unlink();
      delete edge;
      continue;
    }
    suppliersLeft_.fetch_add(1, std::memory_order_acq_rel);
    const int64_t i = suppliersAdded_.fetch_add(1, std::memory_order_acq_rel);
    addSoftRef();  // the consumer side of the edge, dropped by the supplier's Detach
    if (edge->weight() < 0) edge->setWeight(weight);
    s->postAttach(this, attachOffset(i, serial), generation);
    ++n;
  }
  {
    GraphEdit edit;
    suppliers_.spliceBefore(edges.next(), &edges);
  }
  if (serial)
    runsRemaining_.fetch_add(n, std::memory_order_acq_rel);
  else
    runsRemaining_.store(1, std::memory_order_release);
}

// ---- ranks ----

void IgcWorkNode::estimate(IgcPriRank& want, IgcPriRank& order) {
  const int32_t intrinsic = intrinsicPri().value();
  int32_t w = std::max<int32_t>(0, intrinsic);
  int64_t o = 0;
  for (const IgcWorkConsumerNode& c : consumers_) {
    w = std::max(w, c.consumer()->wantRank().value());
    o = std::max(o, int64_t(c.consumer()->orderRank().value()) - int64_t(c.offset()));
  }
  const int64_t own = int64_t(intrinsic) - int64_t(rankOffset());
  if (o < own) o = std::max(own, int64_t(IgcPriRank(intrinsic).classBase().value()));
  want = IgcPriRank(w);
  order = IgcPriRank(IgcSaturateInt(o));
}

void IgcWorkNode::updateRanksIfChanged() {
  if (rankDirty()) return;
  IgcPriRank w, o;
  estimate(w, o);
  if (w != wantRank() || o != orderRank()) requestRankUpdate();
}

void IgcWorkNode::setRank(IgcPriRank newWant, IgcPriRank oldWant, IgcPriRank newOrder) {
  IgcWork__::setRank(newWant, oldWant, newOrder);
  putBackIfNoLongerAwaited();
  if (isDying()) return;
  for (IgcWorkSupplierNode& e : suppliers_) {
    IgcWork__* s = e.supplier();
    if (!s->rankDirty()) s->requestRankUpdate();
  }
}

void IgcWorkNode::scheduleIfRunnable() {
  if (!wantRank().isWanted()) return;
  const IgcWorkState s = workState();
  if (s == IgcWorkState::Done) return;
  if (isSerial() || (s == IgcWorkState::Waiting && suppliersLeft() == 0))
    IgcWorkScheduler::instance().enqueueRunnable(this);
}

// ---- the supplier side ----

void IgcWorkNode::onAttach(IgcWork__* consumer, int32_t offset, int32_t generation) {
  bool done;
  IgcExceptionPtr recorded;
  {
    IgcMutexLock hold(stateLock());
    done = isDone();
    recorded = recordedException();
  }
  auto* edge = new IgcWorkConsumerNode(consumer, offset, generation);
  {
    GraphEdit edit;
    consumers_.append(edge);
  }
  awaiting_.fetch_add(1, std::memory_order_acq_rel);
  if (recorded)
    consumer->postCatchException(new IgcWorkEx_AttachFailed(IgcNewWhere("IgcWorkNode", __LINE__), recorded.get()));
  else if (done)
    consumer->postSupplyIsDone(generation);
  updateRanksIfChanged();
}

void IgcWorkNode::onDetach(IgcWork__* consumer) {
  IgcWorkConsumerNode* found = nullptr;
  for (IgcWorkConsumerNode& c : consumers_) {
    if (c.consumer() == consumer) {
      found = &c;
      break;
    }
  }
  if (!found) IgcUnrecoverable(IgcNewWhere("IgcWork_I", __LINE__));
  {
    GraphEdit edit;
    found->unlink();
  }
  delete found;
  consumer->releaseSoftRef();
  awaiting_.fetch_sub(1, std::memory_order_seq_cst);
  putBackIfNoLongerAwaited();
  updateRanksIfChanged();
}

// The mark and the state it depends on (the consumer count and the want)
// are each written before the other side reads them (sequentially
// consistent), so that a node the purger sets aside while its want drops
// or its last consumer leaves is either not set aside or put back, once.
bool IgcWorkNode::setAsideIfAwaited() noexcept {
  setAside_.store(true, std::memory_order_seq_cst);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (isAwaited()) return true;
  return !setAside_.exchange(false, std::memory_order_seq_cst);
}

void IgcWorkNode::putBackIfNoLongerAwaited() {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (!setAside_.load(std::memory_order_seq_cst) || isAwaited()) return;
  if (!setAside_.exchange(false, std::memory_order_seq_cst)) return;
  // Keyed at its want as after a run; the run, a lock's release or a purge
  // may have put it back or emptied it meanwhile: a node in the heap is
  // only moved, one that is not Done or is still locked stays out.
  if (!isPurgeable() || !isDone() || stickyCount() > 0) return;
  const int32_t w = wantRank().value();
  setPurgeKey(blendRank(w, w, purgePri()), true);
}

void IgcWorkNode::onSupplyStolen(IgcWork__* stealer) {
  for (IgcWorkConsumerNode& c : consumers_)
    if (c.consumer() != stealer) c.consumer()->postSupplyIsNotDone(c.generation());
  if (wantRank().isWanted()) scheduleIfRunnable();
}

// ---- the consumer side ----

void IgcWorkNode::onDropSuppliers() {
  suppliersLeft_.store(0, std::memory_order_release);
  runsRemaining_.store(0, std::memory_order_release);
  if (!suppliers_.isEmpty()) {
    SupplierList out;
    {
      GraphEdit edit;
      out.spliceBefore(suppliers_.next(), &suppliers_);
    }
    while (IgcWorkSupplierNode* e = out.popFront()) {
      e->supplier()->postDetach(this);
      delete e;
    }
  }
  if (!isSerial()) batchGeneration_.fetch_add(1, std::memory_order_acq_rel);
}

// Supplies count while the node is dying too: a cache may take it back.
void IgcWorkNode::onSupplyIsDone(int32_t generation) {
  if (isDisabled()) return;
  if (isSerial()) {
    if (suppliersLeft() > 0) suppliersLeft_.fetch_sub(1, std::memory_order_acq_rel);
    scheduleIfRunnable();
    return;
  }
  if (generation != int32_t(batchGeneration())) return;
  if (suppliersLeft_.fetch_sub(1, std::memory_order_acq_rel) - 1 == 0) scheduleIfRunnable();
}

void IgcWorkNode::onSupplyIsNotDone(int32_t generation) {
  if (isDisabled() || generation != int32_t(batchGeneration())) return;
  suppliersLeft_.fetch_add(1, std::memory_order_acq_rel);
}

// ---- running ----

namespace {

// Puts the edges of a run's working list back at the head of the node's
// supplier list, in their order, ahead of any edge attached meanwhile.
struct RestoreSuppliers_ {
  IgcWorkNode::SupplierList& to;
  IgcWorkNode::SupplierList& from;
  ~RestoreSuppliers_() {
    if (from.isEmpty()) return;
    IgcWorkNode::GraphEdit edit;
    to.spliceAfter(from.next(), &from);
  }
};

}  // namespace

void IgcWorkNode::failWith(int32_t code, IgcException* e) { IgcWorkException::failWork(this, code, e); }

void IgcWorkNode::onTryRun() {
  IgcSmartPointer<IgcWorkNode> hold;
  if (!hold.assign(this)) return;  // dying
  const IgcPriRank want = wantRank();
  if (!want.isWanted() || isDisabled()) return;
  const IgcWorkState state = workState();
  const bool serial = isSerial();
  if (state == IgcWorkState::Done || (state == IgcWorkState::Running && !serial)) return;

  SupplierList working, locked;
  RestoreSuppliers_ restore{suppliers_, working};
  {
    GraphEdit edit;
    working.spliceBefore(suppliers_.next(), &suppliers_);
  }
  const bool hadSuppliers = !working.isEmpty();
  for (auto* p = working.next(); p != &working;) {
    IgcWorkSupplierNode* edge = p->object();
    p = p->next();
    const double weight = edge->weight() < 0 ? 0.5 : double(edge->weight()) * 0.0001;
    if (edge->supplier()->lockUse(want, weight)) {
      edge->unlink();
      locked.append(edge);
      if (serial) break;
    } else if (!serial) {
      break;
    }
  }

  const bool runs = (!locked.isEmpty() && (serial || working.isEmpty())) || (!hadSuppliers && runsPending() == 0);
  if (!runs) {
    for (IgcWorkSupplierNode& e : locked) e.supplier()->releaseUse();
    working.spliceAfter(locked.next(), &locked);
    return;  // restore puts the edges back
  }

  {
    IgcMutexLock hold2(stateLock());
    setWorkState(IgcWorkState::Running);
  }
  if (runsRemaining() == 0) runsRemaining_.store(1, std::memory_order_release);
  runsRemaining_.fetch_sub(1, std::memory_order_acq_rel);
  if (runsPending_.fetch_add(1, std::memory_order_acq_rel) == 0) selfHold_ = this;
  IgcWorkScheduler::runningNodes().fetch_add(1, std::memory_order_acq_rel);

  void* continues = nullptr;
  const bool threw = !IgcWorkCatch(
      "IgcWorkRun", __LINE__, [&] { continues = doWork(locked.begin(), locked.end()); },
      [&](IgcException* e) {
        IgcExceptionPtr cause(e);
        endPendingRun();
        failWith(IgcWorkException::RunFailed, e);
      });

  // The consumed suppliers leave the node.
  while (IgcWorkSupplierNode* e = locked.popFront()) {
    IgcWork__* s = e->supplier();
    s->releaseUse();
    s->postDetach(this);
    delete e;
  }
  if (!threw && !continues) onRunCompleted();
  if (!isInPurgeHeap() && isPurgeable()) {
    const int32_t w = wantRank().value();
    setPurgeKey(blendRank(w, w, purgePri()), true);
  }
  if (serial && runsRemaining() > 0) scheduleIfRunnable();
}

void IgcWorkNode::onRunCompleted() {
  if (runsPending() <= 0) return;  // no run of ours is pending
  IgcWorkScheduler::runningNodes().fetch_sub(1, std::memory_order_acq_rel);
  if (runsPending_.fetch_sub(1, std::memory_order_acq_rel) - 1 != 0) return;
  if (runsRemaining() != 0 || workState() != IgcWorkState::Running) {
    IgcMutexLock hold(stateLock());
    setWorkState(IgcWorkState::Waiting);
  } else {
    becomeDone();
  }
  selfHold_.release();
}

void IgcWorkNode::becomeDone() {
  IgcWorkCatch(
      "IgcWorkRun", __LINE__, [this] { onDone(); },
      [this](IgcException* e) {
        IgcExceptionPtr cause(e);
        failWith(IgcWorkException::NotifyDoneFailed, e);
      });
  {
    IgcMutexLock hold(stateLock());
    setWorkState(IgcWorkState::Done);
  }
  IgcPriRank::reassignIntrinsicRankIfListed(this);
  if (isDying()) return;
  for (IgcWorkConsumerNode& c : consumers_) c.consumer()->postSupplyIsDone(c.generation());
}

void IgcWorkNode::onDeliverResult(IgcWorkResultHolder* holder) {
  // A delivered result also ends the run that was left to continue elsewhere
  // (doWork returned non-null), as RunCompleted would.
  // A dying node drops the result, and its run ends unfinished: a cache that
  // takes the node back (a tile whose read had given it pixels) has it
  // computed again rather than left Running with no run to end.
  if (isDying() || isDone()) {
    endPendingRun();
    if (runsPending() == 0) {
      IgcMutexLock hold(stateLock());
      if (workState() == IgcWorkState::Running) setWorkState(IgcWorkState::Waiting);
    }
    return;
  }
  IgcSoftPointer<IgcWorkNode> hold(this);
  IgcWorkCatch(
      "IgcWork", __LINE__,
      [&] {
        onDropSuppliers();
        acceptResult(holder);
        becomeDone();
      },
      [this](IgcException* e) {
        IgcExceptionPtr cause(e);
        failWith(IgcWorkException::DeliverResultFailed, e);
      });
  endPendingRun();
}

void IgcWorkNode::endPendingRun() {
  if (runsPending() <= 0) return;
  IgcWorkScheduler::runningNodes().fetch_sub(1, std::memory_order_acq_rel);
  if (runsPending_.fetch_sub(1, std::memory_order_acq_rel) - 1 == 0) selfHold_.release();
}

// ---- failures ----

void IgcWorkNode::onCatchException(IgcException* e) {
  if (!e) return;
  setResult(e);
  auto* we = dynamic_cast<IgcWorkException*>(e);
  try {
    onException(IgcExceptionPtr(e), we ? we->code() : -1);
  } catch (IgcException* x) {
    dropCaught(x);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
  }
  if (nodeId() == 0) setNodeId(nextNodeId());
  if (we && we->visit(nodeId())) return;  // already passed through here
  try {
    if (consumers_.isEmpty()) {
      failed(e);
    } else {
      for (IgcWorkConsumerNode& c : consumers_) c.consumer()->postCatchException(e);
    }
  } catch (IgcException* x) {
    dropCaught(x);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
  }
}

// ---- purge and destroy ----

int IgcWorkNode::onPurge() {
  if (runsPending() > 0) {
    releaseSoftRef();  // the purge's
    return 0;
  }
  const int result = IgcWork__::onPurge();
  if (result != 0) {
    onDropSuppliers();
    if (result == 1) {
      for (IgcWorkConsumerNode& c : consumers_)
        if (!c.consumer()->isDying()) c.consumer()->postSupplyIsNotDone(c.generation());
    }
  }
  if (!isDying()) scheduleIfRunnable();
  return result;
}

void IgcWorkNode::onDestroy() {
  onDropSuppliers();
  IgcWork__::onDestroy();
}
