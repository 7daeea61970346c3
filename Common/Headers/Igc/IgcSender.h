#pragma once
// Senders keep a list of attached receivers and hand each message to all of
// them, synchronously, on the sending thread, newest attachment first.
//
// Locks: the receiver list is guarded by a list lock taken round-robin from a
// process-wide pool of 16; it is held only to change or copy the list, never
// while a receiver runs. Deliveries run under the sender's own recursive
// delivery lock, so two sends through one sender never overlap and a
// receiver may send again on the same thread.
//
// detach does not take the delivery lock. It strikes the receiver out of the
// copies of every running delivery, so the receiver is not called after
// detach returns and its owner may destroy it at once. It waits only while
// that receiver itself is running on another thread; a receiver that is idle
// (waiting for its turn, or already done) is struck out without waiting, and
// a detach on the delivering thread never waits. So a thread holding a lock
// that a running receiver needs may detach another receiver, and receivers
// of two senders may detach from each other's senders.
//
// Lock order: delivery lock, then list lock. A receiver that sends through
// another sender nests that sender's delivery lock inside this one's; callers
// that nest two senders must always nest them in the same order. Two
// receivers running on two threads that each detach the other wait for each
// other for good: a receiver must not detach one that may be waiting for it.

#include <atomic>
#include <cstdint>

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcDq.h"
#include "Igc/IgcMessage.h"
#include "Igc/IgcMutex.h"
#include "Igc/IgcReceiver.h"

class IgcReceiverHanger;

// List tag of the hangers, and their order (by receiver address).
struct IgcReceiverHanger_d {};
struct IgcReceiverHanger_d_cmp {
  bool operator()(const IgcReceiverHanger& a, const IgcReceiverHanger& b) const noexcept;
};

// One attachment of a receiver to a sender. No reference to the receiver is held.
class IgcReceiverHanger : public IgcAllocPoolCDT,
                          public IgcDqNode<IgcReceiverHanger, IgcReceiverHanger_d_cmp, IgcReceiverHanger_d> {
 public:
  explicit IgcReceiverHanger(IgcReceiver* receiver) noexcept : receiver_(receiver) {}

  IgcReceiver* receiver() const noexcept { return receiver_; }
  // How many times the receiver is attached: at least 1 while the hanger exists.
  int32_t attachCount() const noexcept { return attachCount_; }

 private:
  friend class IgcSender;
  IgcReceiver* receiver_;
  int32_t attachCount_ = 1;
};

inline bool IgcReceiverHanger_d_cmp::operator()(const IgcReceiverHanger& a, const IgcReceiverHanger& b) const noexcept {
  return a.receiver() < b.receiver();
}

// The list locks of all senders: a round-robin counter and 16 mutexes, created
// on first lock and never destroyed.
class IgcSenderLockPool {
 public:
  static constexpr int kPoolSize = 16;

  constexpr IgcSenderLockPool() noexcept : counter_(0) {}
  IgcSenderLockPool(const IgcSenderLockPool&) = delete;
  IgcSenderLockPool& operator=(const IgcSenderLockPool&) = delete;

  // Steps the counter (reduced modulo 16) and returns the index reached:
  // 1 first, then 2, ..., 15, 0, 1, ...
  int nextIndex() noexcept;
  IgcMutex* at(int i) noexcept { return &slots_[i].mutex; }
  int indexOf(const IgcMutex* m) const noexcept;

  // The process-wide pool.
  static IgcSenderLockPool& instance() noexcept;

 private:
  struct alignas(64) Slot_ {
    constexpr Slot_() noexcept : mutex("IgcSender::ListLock") {}
    IgcMutex mutex;
  };
  std::atomic<int32_t> counter_;
  Slot_ slots_[kPoolSize];
};

class IgcSender {
 public:
  // Largest number of receivers a send copies onto the stack; a longer list
  // is copied to the heap.
  static constexpr int kStackSnapshot = 1000;

  IgcSender() noexcept;
  // Deletes every hanger; receivers are not told. Never throws: a failure
  // while freeing a hanger is posted to "Ex Queue" and the others are still freed.
  virtual ~IgcSender();
  IgcSender(const IgcSender&) = delete;
  IgcSender& operator=(const IgcSender&) = delete;

  // A receiver attached again is counted, not listed twice.
  virtual void attach(IgcReceiver* receiver);
  // Undoes one attach; the last one unlists the receiver, which is then not
  // called again, not even by a delivery already running. Waits only while
  // the receiver is running on another thread. A receiver not attached: nothing.
  virtual void detach(IgcReceiver* receiver);

  // Hands the message to every receiver attached when the send starts, newest
  // first, after setting its sender. False (and the message untouched) when
  // no receiver is attached. An exception from a receiver leaves send at
  // once; the later receivers do not get the message.
  bool send(IgcMessage* message);

  // Whether the receiver is attached (under the list lock).
  bool isAttached(const IgcReceiver* receiver) const;

  // Number of receivers listed (each counted once).
  int32_t hangerCount() const noexcept { return hangerCount_.load(std::memory_order_relaxed); }
  // Test hook: runs in send after a receiver's entry is read and before the
  // receiver is marked running (null: none).
  using DeliveryHook = void (*)(IgcSender* sender, IgcReceiver* receiver);
  static void setDeliveryHookForTest(DeliveryHook hook) noexcept;
  // Test hook, only while no send or detach runs: true makes both sides of
  // the delivery/detach handshakes fence (the road taken where the system has
  // no process-wide barrier); false goes back to the system's best.
  static void setFencedHandshakesForTest(bool fenced) noexcept;

  // The index of this sender's list lock in the pool.
  int lockIndex() const noexcept { return IgcSenderLockPool::instance().indexOf(listLock_); }

 private:
  // One running delivery: the copied receivers and the one running now.
  // Listed on the sender (under the list lock) while it runs, so that a
  // detach can strike its receiver out and see whether it is running.
  struct Delivery_ {
    IgcReceiver** receivers = nullptr;  // entries struck out (set null) by detach
    int count = 0;
    unsigned threadId = 0;
    std::atomic<IgcReceiver*> running{nullptr};
    Delivery_* outer = nullptr;
  };
  // Marks the receiver about to be called (which ends the call of the one
  // before) and wakes detaches waiting for that one.
  void markRunning(Delivery_& d, IgcReceiver* receiver, bool light) noexcept;
  // Ends the last call and takes the delivery off the list.
  void unlistDelivery(Delivery_& d, bool light) noexcept;
  // Under the list lock, after the strike: waits while a delivery on another
  // thread is calling the receiver.
  void waitWhileRunningElsewhere(IgcReceiver* receiver, bool light);

  IgcDqNodeRoot__<IgcReceiverHanger, IgcReceiverHanger_d_cmp, IgcReceiverHanger_d> receivers_;
  // Changed under the list lock; read without it for the empty test of send.
  std::atomic<int32_t> hangerCount_{0};
  IgcMutex* listLock_;
  IgcMutex deliveryLock_;
  // Innermost running delivery (all of them run on the delivery lock's
  // holder). Listed under the list lock; read by detaches under it.
  std::atomic<Delivery_*> deliveries_{nullptr};
  // Detaches that may be reading the deliveries.
  std::atomic<int32_t> detachActive_{0};
  // Detaches waiting for a running receiver of this sender.
  std::atomic<int32_t> detachWaiting_{0};
};
