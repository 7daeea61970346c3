/*
 * Runs a scheduler's worker thread, which sleeps on the scheduler's semaphore and, once woken,
 * delivers, finalizes and runs queued work until a pass finds nothing left. run drives loop, and
 * loop calls steps after each wake. At the end leave makes one exchange on fate_, which settles
 * whether this thread has to delete the object itself.
 */
#include "IgcWork/IgcWorker.h"

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "IgcWork/IgcWorkCatch.h"
#include "IgcWork/IgcWorkException.h"
#include "IgcWork/IgcWorkScheduler.h"

void IgcWorker::steps() {
  IgcWorkScheduler& s = *scheduler_;
  for (;;) {
    ticks_.store(0, std::memory_order_release);
    // A stopping scheduler steps nothing more: the current step ends, the
    // queued works stay queued.
    if (abandoned() || dismissed() || s.state() == IgcWorkScheduler::Stopping) return;
    // Success in any of the three starts the pass over, so deliveries come before finalizing and
    // both come before the next work is run.
    if (s.stepDeliver() != 0) continue;
    if (s.stepFinalize()) continue;
    if (s.stepRunBest(true) == 1) continue;
    return;
  }
}

void IgcWorker::loop() {
  IgcWorkScheduler& s = *scheduler_;
  for (;;) {
    busy_.store(0, std::memory_order_release);
    s.idle_.fetch_add(1, std::memory_order_seq_cst);
    // The exchange takes a pending wake in place of the wait, so a wake set before the thread got
    // here isn't slept through.
    if (!s.wakePending_.exchange(false, std::memory_order_seq_cst)) s.semaphore_.wait();
    s.idle_.fetch_sub(1, std::memory_order_seq_cst);
    busy_.store(1, std::memory_order_release);
    s.stepsBegin();
    // stepsEnd runs on scope exit, so it also follows the returns below and an exception out of
    // steps.
    struct End {
      IgcWorkScheduler& s;
      ~End() { s.stepsEnd(); }
    } end{s};
    if (IgcThreadsCatchExceptions())
      IgcWorkCatchAndPost("IgcWorkScheduler", __LINE__, [this] { steps(); });
    else
      steps();
    if (s.state() == IgcWorkScheduler::Stopping) return;
    if (abandoned() || dismissed()) return;
  }
}

void IgcWorker::leave() noexcept {
  if (fate_.exchange(Finished, std::memory_order_acq_rel) != Orphaned) return;
  // The scheduler let this thread go (its handle is closed): nobody else
  // will delete the object.
  scheduler_->orphanLeft();
  delete this;
}

int IgcWorker::run() {
  struct Leave {
    IgcWorker* w;
    ~Leave() { w->leave(); }
  } leaveAtEnd{this};
  loop();
  if (abandoned()) {
    if (scheduler_->idleCount() > 0) scheduler_->semaphore_.release();
    IgcPostWarning(new IgcWorkEx_WorkerLateReturn(IgcNewWhere("IgcWork_I", __LINE__)));
  }
  return 0;
}
