/*
 * Carries the end of a save from the message that reports it to the caller that waits. The
 * exception is stored before the done flag is set and the semaphore released, so exception() is
 * meant to be read after wait().
 */
#include "api/PreviewReceiver.h"

#include "IgcWork/IgcWorkScheduler.h"
#include "ImfFile/ImfAnchor_File.h"
#include "ImfFile/ImfMsg_Save.h"

void PreviewReceiver::receive(IgcMessage* message) {
  const std::shared_ptr<State> s = state_;
  if (auto* d = dynamic_cast<ImfMsg_SaveDone*>(message)) {
    {
      IgcMutexLock hold(s->lock);
      s->exception = d->exception();
    }
    s->done.store(1, std::memory_order_release);
    if (IgcSender* sender = message->sender()) sender->detach(this);
  }
  // The receiver may be gone once this returns: only the state is touched.
  if (s->done.load(std::memory_order_acquire) != 0) s->semaphore.release();
}

void PreviewReceiver::wait() {
  // Without workers no other thread would run the save, so the caller steps the work itself.
  if (IgcWorkScheduler::instance().workerCount() > 0) {
    state_->semaphore.wait();
    return;
  }
  while (!done())
    if (IgcWorkStep() != 1) break;
}

IgcExceptionPtr PreviewReceiver::exception() const {
  IgcMutexLock hold(state_->lock);
  return state_->exception;
}
