#include "IgcWork/IgcWorkMsg.h"

#include "IgcWork/IgcWork__.h"

int IgcWorkMsg_Attach::deliver(IgcWork__* work) {
  work->onAttach(consumer_, offset_, generation_);
  return 1;
}

int IgcWorkMsg_CatchException::deliver(IgcWork__* work) {
  work->onCatchException(exception_.get());
  return 1;
}

int IgcWorkMsg_DeliverResult::deliver(IgcWork__* work) {
  work->onDeliverResult(holder_.get());
  return 1;
}

int IgcWorkMsg_Destroy::deliver(IgcWork__* work) {
  work->onDestroy();
  return 1;
}

int IgcWorkMsg_Detach::deliver(IgcWork__* work) {
  work->onDetach(consumer_);
  return 1;
}

int IgcWorkMsg_DropSuppliers::deliver(IgcWork__* work) {
  work->onDropSuppliers();
  return 1;
}

int IgcWorkMsg_Finalize::deliver(IgcWork__* work) {
  work->finalizeStep();
  return 1;
}

int IgcWorkMsg_Purge::deliver(IgcWork__* work) {
  work->onPurge();
  return 1;
}

int IgcWorkMsg_RunCompleted::deliver(IgcWork__* work) {
  work->onRunCompleted();
  return 1;
}

int IgcWorkMsg_SupplyIsDone::deliver(IgcWork__* work) {
  work->onSupplyIsDone(generation_);
  return 1;
}

int IgcWorkMsg_SupplyIsNotDone::deliver(IgcWork__* work) {
  work->onSupplyIsNotDone(generation_);
  return 1;
}

int IgcWorkMsg_SupplyStolen::deliver(IgcWork__* work) {
  work->onSupplyStolen(stealer_);
  return 1;
}

int IgcWorkMsg_TryRun::deliver(IgcWork__* work) {
  work->onTryRun();
  return 2;
}
