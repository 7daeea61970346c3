#pragma once
// The receiver a save export waits on. Each save has its own (and its own
// semaphore), so two saves on two threads never wake each other's caller.
// It keeps the exception that ended the save, so that a failure after the
// start is never taken for a success.

#include <atomic>
#include <cstdint>
#include <memory>

#include "Igc/IgcException.h"
#include "Igc/IgcMutex.h"
#include "Igc/IgcReceiver.h"
#include "Igc/IgcSemaphore.h"

class PreviewReceiver : public IgcReceiver {
 public:
  PreviewReceiver() = default;
  ~PreviewReceiver() override = default;
  PreviewReceiver(const PreviewReceiver&) = delete;
  PreviewReceiver& operator=(const PreviewReceiver&) = delete;

  // ImfMsg_SaveDone: keeps its exception, sets done and detaches from the
  // sender; then, once done, releases the semaphore.
  void receive(IgcMessage* message) override;
  // Until the save-done message has come: on the semaphore with worker
  // threads, else running the scheduler's steps here.
  void wait();

  bool done() const noexcept { return state_->done.load(std::memory_order_acquire) != 0; }
  // The exception that ended the save, or null.
  IgcExceptionPtr exception() const;

 private:
  // Shared with a receive under way: the waiter may destroy the receiver as
  // soon as the semaphore is released, while the release itself still
  // touches the semaphore.
  struct State {
    std::atomic<int32_t> done{0};
    IgcSemaphore semaphore{0};
    IgcMutex lock{"PreviewReceiver"};
    IgcExceptionPtr exception;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};
