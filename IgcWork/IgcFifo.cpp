#include "IgcWork/IgcFifo.h"

IgcFifo_::IgcFifo_() noexcept : head_(&dummy_), tail_(&dummy_.fifoNext_) {}

void IgcFifo_::pushLink(IgcFifoLink_* link) noexcept {
  link->fifoNext_.store(nullptr, std::memory_order_relaxed);
  IgcMutexLock hold(tailLock_);
  tail_.load(std::memory_order_relaxed)->store(link, std::memory_order_release);
  // Published after the link: a reader that sees the new tail sees the link.
  tail_.store(&link->fifoNext_, std::memory_order_release);
}

IgcFifoLink_* IgcFifo_::takeHeadLocked() noexcept {
  IgcFifoLink_* head = head_.load(std::memory_order_relaxed);
  // A push links its node before it moves the tail: a head with no successor
  // yet is taken as the last node.
  IgcFifoLink_* next = head->fifoNext_.load(std::memory_order_acquire);
  if (!next) return nullptr;
  // The head is not the last node, so nobody pushes into its next field.
  head_.store(next, std::memory_order_release);
  head->fifoNext_.store(nullptr, std::memory_order_relaxed);
  return head;
}

IgcFifoLink_* IgcFifo_::popLink() noexcept {
  if (isEmpty()) return nullptr;
  IgcMutexLock hold(headLock_);
  IgcFifoLink_* taken = takeHeadLocked();
  if (taken == &dummy_) {
    pushLink(&dummy_);  // the tail lock inside the head lock
    taken = takeHeadLocked();
  }
  return taken;
}
