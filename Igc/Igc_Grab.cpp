/*
 * Starts the core's services on a grab and stops them on a release, both through gCore. start()
 * pairs steps 3 and 4 with the functions that undo them, and stop() runs those in reverse order
 * after clearing the key registry.
 */
#include "Igc/Igc_Grab.h"

#include "Igc/IgcKey.h"
#include "Igc/IgcLayerGrab.h"
#include "Igc/IgcLogEvent.h"
#include "Igc/IgcMisc.h"
#include "Igc/IgcSeTranslator.h"
#include "Igc/IgcStackTrace.h"
#include "Igc/IgcThread.h"
#include "Igc/IgcTimer.h"
#include "Igc/IgcTrackerDialog.h"
#include "Igc/IgcUnrecoverable.h"

namespace {

// Constant initialisation lets static constructors in other files grab the core safely before this
// file's dynamic initialisation.
constinit IgcLayerGrab_ gCore("Igc", "Igc_Grab::Mutex");

void start(IgcLayerSteps_& steps) {
  steps.step(1);
  IgcMemoryStatus();

  steps.step(2);
  IgcSetTranslatorInstaller(IgcInstallSeTranslator);
  IgcSetUnrecoverableTraceHook(IgcStackTrace);
  IgcInstallSeTranslator();

  steps.step(3);
  IgcTrackerDialog::startOnce();
  steps.done(IgcTrackerDialog::releaseModule);

  steps.step(4);
  IgcLogInit();
  steps.done(IgcLogRelease);

  steps.step(5);
  IgcTimer scratch;
  scratch.start();
}

void stop() {
  IgcLayerGrab_::runStop(IgcKey::clearRegistry);
  IgcLayerGrab_::runStop(IgcLogRelease);
  IgcLayerGrab_::runStop(IgcTrackerDialog::releaseModule);
}

}  // namespace

void Igc_Grab() { gCore.grab(start); }

void Igc_Release() { gCore.release(stop); }

bool Igc_IsGrabbed() noexcept { return gCore.isGrabbed(); }
