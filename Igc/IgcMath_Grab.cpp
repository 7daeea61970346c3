/*
 * Starts the IgcMath layer by grabbing the Igc layer, and stops it by releasing that again.
 */
#include "Igc/IgcMath_Grab.h"

#include "Igc/IgcCompid.h"
#include "Igc/IgcLayerGrab.h"
#include "Igc/Igc_Grab.h"

namespace {

constinit IgcLayerGrab_ gMath("IgcMath", "IgcMath_Grab  Mutex");

char gKeyword[] = "$Name: IgcMath $";
IgcCompid gCompid(gKeyword);

void start(IgcLayerSteps_& steps) {
  steps.step(1);
  Igc_Grab();
  // Recorded only once the grab has succeeded, so a failure in step 2 releases it and a failure in
  // step 1 does not.
  steps.done(Igc_Release);

  steps.step(2);
  static_cast<void>(gCompid.tag());
}

void stop() { IgcLayerGrab_::runStop(Igc_Release); }

}  // namespace

void IgcMath_Grab() { gMath.grab(start); }

void IgcMath_Release() { gMath.release(stop); }

bool IgcMath_IsGrabbed() noexcept { return gMath.isGrabbed(); }

const char* IgcMath_Tag() noexcept { return gCompid.tag(); }
