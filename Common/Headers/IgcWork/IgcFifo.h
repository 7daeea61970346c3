#pragma once
// Two-lock FIFO of intrusive links. A dummy node keeps the queue from ever
// being empty of nodes, so a push (under the tail lock) and a pop (under the
// head lock) never touch the same field: the queue holds nothing when the
// tail slot is the next field of the head node. The emptiness test of a pop
// is made without a lock first; the fields it reads are atomic.
//
// An object carries one IgcFifoNode base per FIFO it can sit in (the tag D
// tells the bases apart). A node sits in at most one FIFO at a time; the
// owner of the node sees to that.

#include <atomic>

#include "Igc/IgcMutex.h"

// The untyped link: one next pointer.
class IgcFifoLink_ {
 public:
  constexpr IgcFifoLink_() noexcept = default;
  IgcFifoLink_(const IgcFifoLink_&) noexcept {}
  IgcFifoLink_& operator=(const IgcFifoLink_&) noexcept { return *this; }

  IgcFifoLink_* fifoNext() const noexcept { return fifoNext_.load(std::memory_order_acquire); }

 private:
  friend class IgcFifo_;
  std::atomic<IgcFifoLink_*> fifoNext_{nullptr};
};

template <class T, class D = void>
class IgcFifoNode : public IgcFifoLink_ {
 public:
  T* fifoObject() noexcept { return static_cast<T*>(this); }
};

// The dummy node of a FIFO.
class IgcFifoWalker_ : public IgcFifoLink_ {};

class IgcFifo_ {
 public:
  // The two locks are named "IgcFifo.headLock" and "IgcFifo.tailLock".
  IgcFifo_() noexcept;
  IgcFifo_(const IgcFifo_&) = delete;
  IgcFifo_& operator=(const IgcFifo_&) = delete;

  // Appends the link (not in any FIFO) at the tail.
  void pushLink(IgcFifoLink_* link) noexcept;
  // Takes the link at the head; null when the queue holds nothing.
  IgcFifoLink_* popLink() noexcept;
  // The unlocked test: true when the queue holds nothing (a hint while other
  // threads push and pop).
  bool isEmpty() const noexcept {
    const IgcFifoLink_* head = head_.load(std::memory_order_acquire);
    return tail_.load(std::memory_order_acquire) == &head->fifoNext_;
  }

  IgcMutex& headLock() noexcept { return headLock_; }
  IgcMutex& tailLock() noexcept { return tailLock_; }
  const IgcFifoLink_* dummy() const noexcept { return &dummy_; }

 private:
  // Under the head lock: takes the head node when the queue holds one.
  IgcFifoLink_* takeHeadLocked() noexcept;

  // Each end's pointer shares a cache line with the hot fields of its lock,
  // and neither end shares a line with the other or with the dummy.
  alignas(64) std::atomic<IgcFifoLink_*> head_;
  IgcLock headLock_{"IgcFifo.headLock", IgcMutexKind::Adaptive};
  alignas(64) std::atomic<std::atomic<IgcFifoLink_*>*> tail_;
  IgcLock tailLock_{"IgcFifo.tailLock", IgcMutexKind::Adaptive};
  alignas(64) IgcFifoWalker_ dummy_;
};

template <class T, class D = void>
class IgcFifo : public IgcFifo_ {
 public:
  using Node = IgcFifoNode<T, D>;

  void push(T* object) noexcept { pushLink(static_cast<Node*>(object)); }
  T* pop() noexcept {
    IgcFifoLink_* link = popLink();
    return link ? static_cast<Node*>(link)->fifoObject() : nullptr;
  }
};
