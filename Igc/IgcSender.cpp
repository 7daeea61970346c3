#include "Igc/IgcSender.h"

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcHeapAlloc.h"
#include "Platform/PlatBarrier.h"
#include "Platform/PlatSync.h"
#include "Platform/PlatThread.h"

namespace {

// The pool lives in storage that is never destroyed, so senders destroyed by
// other static destructors at exit still find their lock.
union IgcSenderLockPoolStorage_ {
  constexpr IgcSenderLockPoolStorage_() noexcept : pool() {}
  ~IgcSenderLockPoolStorage_() {}
  IgcSenderLockPool pool;
};

constinit IgcSenderLockPoolStorage_ gSenderLocks;

// Detaches waiting for a running receiver wait here, each under its
// sender's list lock; a receiver's end wakes them all to look again.
constinit Plat::CondVar gReceiverDone;

using SlotRef_ = std::atomic_ref<IgcReceiver*>;

std::atomic<IgcSender::DeliveryHook> gDeliveryHook{nullptr};

// The store-then-load handshakes between deliveries (every receiver) and
// detaches (rare): a delivery stores what it runs and then loads what detach
// wrote; a detach stores and then loads what the delivery wrote. Either one
// sees the other's store. Where the system has a process-wide barrier the
// detach side issues it and a delivery needs only a compiler fence; else
// both sides fence.
// 0 not chosen yet, 1 light deliveries, 2 both sides fence.
constinit std::atomic<int> gHandshakes{0};

bool lightDeliveries() noexcept {
  int mode = gHandshakes.load(std::memory_order_relaxed);
  if (mode == 0) {
    mode = Plat::processBarrierAvailable() ? 1 : 2;
    int none = 0;
    if (!gHandshakes.compare_exchange_strong(none, mode, std::memory_order_relaxed)) mode = none;
  }
  return mode == 1;
}

// The delivery's side, between its store and its load.
inline void deliveryFence(bool light) noexcept {
  if (light)
    std::atomic_signal_fence(std::memory_order_seq_cst);
  else
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

// The detach's side, between its store and its load.
void detachFence(bool light) noexcept {
  if (light)
    Plat::processBarrier();
  else
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

// Frees a heap snapshot when the delivery ends, however it ends.
struct HeapSnapshot_ {
  void* block = nullptr;
  ~HeapSnapshot_() {
    try {
      IgcHeapFree(block);
    } catch (IgcException* e) {
      IgcPostException(e);
    }
  }
};

}  // namespace

IgcSenderLockPool& IgcSenderLockPool::instance() noexcept { return gSenderLocks.pool; }

int IgcSenderLockPool::nextIndex() noexcept { return IgcPoolNextIndex(counter_, kPoolSize); }

int IgcSenderLockPool::indexOf(const IgcMutex* m) const noexcept {
  for (int i = 0; i < kPoolSize; ++i)
    if (&slots_[i].mutex == m) return i;
  return -1;
}

IgcSender::IgcSender() noexcept
    : listLock_(IgcSenderLockPool::instance().at(IgcSenderLockPool::instance().nextIndex())) {}

IgcSender::~IgcSender() {
  IgcMutexLock list(listLock_);
  while (IgcReceiverHanger* h = receivers_.popFront()) {
    try {
      delete h;
    } catch (IgcException* e) {
      IgcPostException(e);
    } catch (...) {
      IgcPostException(new IgcEx_Unknown(IgcNewWhere("IgcSender", __LINE__)));
    }
  }
  hangerCount_.store(0, std::memory_order_relaxed);
}

void IgcSender::attach(IgcReceiver* receiver) {
  IgcMutexLock list(listLock_);
  for (IgcReceiverHanger& h : receivers_)
    if (h.receiver_ == receiver) {
      ++h.attachCount_;
      return;
    }
  receivers_.linkAfter(new IgcReceiverHanger(receiver));
  hangerCount_.fetch_add(1, std::memory_order_release);
}

bool IgcSender::isAttached(const IgcReceiver* receiver) const {
  IgcMutexLock list(listLock_);
  for (const IgcReceiverHanger& h : receivers_)
    if (h.receiver_ == receiver) return true;
  return false;
}

void IgcSender::detach(IgcReceiver* receiver) {
  IgcReceiverHanger* gone = nullptr;
  const bool light = lightDeliveries();
  // Counted while it may read the list of deliveries: a delivery that takes
  // itself off the list then waits for the list lock before its frame goes.
  detachActive_.fetch_add(1, std::memory_order_relaxed);
  struct Active_ {
    std::atomic<int32_t>* count;
    ~Active_() { count->fetch_sub(1, std::memory_order_release); }
  } active{&detachActive_};
  {
    IgcMutexLock list(listLock_);
    for (IgcReceiverHanger& h : receivers_)
      if (h.receiver_ == receiver) {
        if (--h.attachCount_ > 0) return;
        gone = &h;
        break;
      }
    if (!gone) return;
    gone->unlink();
    hangerCount_.fetch_sub(1, std::memory_order_relaxed);

    // Strike the receiver out of every running copy, then see whether one of
    // them is calling it right now. A delivery marks the receiver running
    // before it reads its entry again, so either it sees the entry struck or
    // this sees the receiver running.
    // None listed: nothing to strike, nothing to wait for. Else the count is
    // made visible first, so that the list read next is one that each
    // delivery on it leaves only after this detach lets go of the list lock.
    if (deliveries_.load(std::memory_order_acquire)) {
      detachFence(light);
      for (Delivery_* d = deliveries_.load(std::memory_order_acquire); d; d = d->outer)
        for (int i = 0; i < d->count; ++i) {
          SlotRef_ slot(d->receivers[i]);
          if (slot.load(std::memory_order_relaxed) == receiver) slot.store(nullptr, std::memory_order_release);
        }
      detachFence(light);
      waitWhileRunningElsewhere(receiver, light);
    }
  }
  delete gone;
}

void IgcSender::waitWhileRunningElsewhere(IgcReceiver* receiver, bool light) {
  // Deliveries listed run on the holder of the delivery lock. On that
  // thread the receiver's call is further out on this stack: no wait.
  const unsigned self = Plat::currentThreadId();
  auto runningElsewhere = [&] {
    for (Delivery_* d = deliveries_.load(std::memory_order_acquire); d; d = d->outer)
      if (d->threadId != self && d->running.load(std::memory_order_acquire) == receiver) return true;
    return false;
  };
  if (!runningElsewhere()) return;
  // Counted before the test again: a delivery moving on after that test sees
  // the count and wakes this thread (under the list lock).
  detachWaiting_.fetch_add(1, std::memory_order_relaxed);
  detachFence(light);
  while (runningElsewhere()) listLock_->wait(gReceiverDone);
  detachWaiting_.fetch_sub(1, std::memory_order_relaxed);
}

void IgcSender::setDeliveryHookForTest(DeliveryHook hook) noexcept { gDeliveryHook.store(hook); }

void IgcSender::setFencedHandshakesForTest(bool fenced) noexcept {
  gHandshakes.store(fenced || !Plat::processBarrierAvailable() ? 2 : 1, std::memory_order_relaxed);
}

void IgcSender::markRunning(Delivery_& d, IgcReceiver* receiver, bool light) noexcept {
  // Marking the next receiver ends the call of the one before.
  d.running.store(receiver, std::memory_order_release);
  deliveryFence(light);
  if (detachWaiting_.load(std::memory_order_acquire) != 0) {
    IgcMutexLock list(listLock_);
    gReceiverDone.notifyAll();
  }
}

void IgcSender::unlistDelivery(Delivery_& d, bool light) noexcept {
  d.running.store(nullptr, std::memory_order_release);
  deliveries_.store(d.outer, std::memory_order_release);
  deliveryFence(light);
  // A detach counted may still read this delivery under the list lock (or
  // wait for its receiver): let it finish with it. One not counted yet reads
  // the list after this store and does not see the delivery.
  if (detachActive_.load(std::memory_order_acquire) != 0) {
    IgcMutexLock list(listLock_);
    gReceiverDone.notifyAll();
  }
}

bool IgcSender::send(IgcMessage* message) {
  if (hangerCount_.load(std::memory_order_acquire) == 0) return false;

  const bool light = lightDeliveries();
  IgcMutexLock delivery(deliveryLock_);
  IgcReceiver* onStack[kStackSnapshot];
  HeapSnapshot_ onHeap;
  Delivery_ running;
  running.receivers = onStack;
  running.threadId = Plat::currentThreadId();
  {
    IgcMutexLock list(listLock_);
    int n = hangerCount_.load(std::memory_order_relaxed);
    if (n == 0) return false;
    if (n > kStackSnapshot) {
      onHeap.block = IgcHeapAlloc(static_cast<std::size_t>(n) * sizeof(IgcReceiver*), true);
      running.receivers = static_cast<IgcReceiver**>(onHeap.block);
    }
    int i = 0;
    for (IgcReceiverHanger& h : receivers_) running.receivers[i++] = h.receiver_;
    running.count = n;
    // Listed with the copy, so that no detach misses it.
    running.outer = deliveries_.load(std::memory_order_relaxed);
    deliveries_.store(&running, std::memory_order_relaxed);
  }
  struct Unlist_ {
    IgcSender* sender;
    Delivery_* running;
    bool light;
    ~Unlist_() { sender->unlistDelivery(*running, light); }
  } unlist{this, &running, light};

  message->sender_ = this;
  for (int i = 0; i < running.count; ++i) {
    SlotRef_ slot(running.receivers[i]);
    IgcReceiver* r = slot.load(std::memory_order_relaxed);
    if (!r) continue;
    if (DeliveryHook hook = gDeliveryHook.load(std::memory_order_relaxed)) hook(this, r);
    markRunning(running, r, light);
    if (slot.load(std::memory_order_acquire) != r) continue;  // detached meanwhile
    r->receive(message);
  }
  return true;
}
