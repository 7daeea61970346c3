#include "api/PreviewReceiver.h"

#include "IgcWork/IgcWorkScheduler.h"
#include "ImfFile/ImfAnchor_File.h"
#include "ImfFile/ImfMsg_Save.h"

void PreviewReceiver::receive(IgcMessage* message) {
  if (auto* d = dynamic_cast<ImfMsg_SaveDone*>(message)) {
    {
      IgcMutexLock hold(lock_);
      exception_ = d->exception();
    }
    done_.store(1, std::memory_order_release);
    if (IgcSender* s = message->sender()) s->detach(this);
  }
  if (done()) semaphore_.release();  // the last touch of this object
}

void PreviewReceiver::wait() {
  if (IgcWorkScheduler::instance().workerCount() > 0) {
    semaphore_.wait();
    return;
  }
  while (!done())
    if (IgcWorkStep() != 1) break;
}

IgcExceptionPtr PreviewReceiver::exception() const {
  IgcMutexLock hold(lock_);
  return exception_;
}
