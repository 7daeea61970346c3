#include "Igc/IgcSender.h"

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcHeapAlloc.h"

namespace {

// The pool lives in storage that is never destroyed, so senders destroyed by
// other static destructors at exit still find their lock.
union IgcSenderLockPoolStorage_ {
  constexpr IgcSenderLockPoolStorage_() noexcept : pool() {}
  ~IgcSenderLockPoolStorage_() {}
  IgcSenderLockPool pool;
};

constinit IgcSenderLockPoolStorage_ gSenderLocks;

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
      IgcPostException(new IgcEx_Unknown(IgcHere));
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
  // Waits out another thread's delivery, which may be calling the receiver.
  IgcMutexLock delivery(deliveryLock_);
  IgcReceiverHanger* gone = nullptr;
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
  }
  // Deliveries still listed run on this thread, further out on its stack:
  // strike the receiver out of their copies, since its owner may now destroy it.
  for (Delivery_* d = deliveries_; d; d = d->outer)
    for (int i = 0; i < d->count; ++i)
      if (d->receivers[i] == receiver) d->receivers[i] = nullptr;
  delete gone;
}

bool IgcSender::send(IgcMessage* message) {
  if (hangerCount_.load(std::memory_order_acquire) == 0) return false;

  // The copy is taken under the delivery lock, so that no receiver in it can
  // be detached by another thread until the delivery is over.
  IgcMutexLock delivery(deliveryLock_);
  IgcReceiver* onStack[kStackSnapshot];
  IgcReceiver** copy = onStack;
  HeapSnapshot_ onHeap;
  int n;
  {
    IgcMutexLock list(listLock_);
    n = hangerCount_.load(std::memory_order_relaxed);
    if (n == 0) return false;
    if (n > kStackSnapshot) {
      onHeap.block = IgcHeapAlloc(static_cast<std::size_t>(n) * sizeof(IgcReceiver*), true);
      copy = static_cast<IgcReceiver**>(onHeap.block);
    }
    int i = 0;
    for (IgcReceiverHanger& h : receivers_) copy[i++] = h.receiver_;
  }

  message->sender_ = this;
  Delivery_ running{copy, n, deliveries_};
  deliveries_ = &running;
  struct Unlist_ {
    IgcSender* sender;
    Delivery_* running;
    ~Unlist_() { sender->deliveries_ = running->outer; }
  } unlist{this, &running};

  for (int i = 0; i < n; ++i)
    if (IgcReceiver* r = copy[i]) r->receive(message);
  return true;
}
