/*
 * Brings the work layer up on top of the layers it uses and takes it down again, through one layer
 * grab that is handed both functions. Each start step with something to undo names its undo
 * function only after it has succeeded.
 */
#include "IgcWork/IgcWork_Grab.h"

#include "Igc/IgcCompid.h"
#include "Igc/IgcLayerGrab.h"
#include "Igc/IgcMath_Grab.h"
#include "Igc/Igc_Grab.h"
#include "IgcIo/IgcIo_Grab.h"
#include "IgcWork/IgcPurger.h"
#include "IgcWork/IgcWorkScheduler.h"

namespace {

constinit IgcLayerGrab_ gWork("IgcWork", "IgcWork_Grab  Mutex");

char gKeyword[] = "$Name: IgcWork $";
IgcCompid gCompid(gKeyword);

void stopPurger() { IgcPurger_Static::instance().stop(); }
void stopScheduler() { IgcWorkScheduler::instance().stop(); }

void start(IgcLayerSteps_& steps) {
  steps.step(1);
  Igc_Grab();
  steps.done(Igc_Release);

  steps.step(2);
  IgcIo_Grab();
  steps.done(IgcIo_Release);

  steps.step(3);
  IgcMath_Grab();
  steps.done(IgcMath_Release);

  steps.step(4);
  static_cast<void>(gCompid.tag());

  steps.step(5);
  // Started before the scheduler, because the workers' steps ask the purger for its budget and for
  // leave to run.
  IgcPurger_Static::instance().start(IgcWorkScheduler::instance().workerCount());
  steps.done(stopPurger);

  steps.step(6);
  IgcWorkScheduler::instance().start();
  steps.done(stopScheduler);

  steps.step(7);  // the start is complete
}

void stop() {
  // The worker threads end first: their steps still use the purger and the layers released below.
  IgcLayerGrab_::runStop(stopScheduler);
  IgcLayerGrab_::runStop(stopPurger);
  IgcLayerGrab_::runStop(Igc_Release);
  IgcLayerGrab_::runStop(IgcIo_Release);
  IgcLayerGrab_::runStop(IgcMath_Release);
}

}  // namespace

void IgcWork_Grab() { gWork.grab(start); }

void IgcWork_Release() { gWork.release(stop); }

bool IgcWork_IsStarted() noexcept { return gWork.isGrabbed(); }

const char* IgcWork_Tag() noexcept { return gCompid.tag(); }
