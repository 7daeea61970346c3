/*
 * Starts and stops this layer together with the five below it, through two guards, one for the
 * plain grab and one for the Init pair. Starting grabs the lower layers in a fixed order and hands
 * over each one's release as a step; Init then grabs this layer on top.
 */
#include "ImfCore/ImfCore_Grab.h"

#include "Igc/IgcCompid.h"
#include "Igc/IgcLayerGrab.h"
#include "Igc/IgcMath_Grab.h"
#include "Igc/Igc_Grab.h"
#include "IgcIo/IgcIo_Grab.h"
#include "IgcWork/IgcWork_Grab.h"
#include "Irs/Irs_Grab.h"

namespace {

constinit IgcLayerGrab_ gImfCore("ImfCore", "ImfCore_Grab::Lock");
constinit IgcLayerGrab_ gImfCoreInit("ImfCoreInit", nullptr);

char gKeyword[] = "$Name: ImfCore $";
IgcCompid gCompid(gKeyword);
char gInitKeyword[] = "$Name: ImfCoreInit $";
IgcCompid gInitCompid(gInitKeyword);

// Core, I/O, work, math and raster, in that order, as steps 1 to 5.
void grabLower(IgcLayerSteps_& steps) {
  // The two tables run in parallel: entry i of kRelease undoes entry i of kGrab. A change here
  // also touches the loop bound, step 6 in startInit and releaseLower.
  static constexpr void (*kGrab[])() = {Igc_Grab, IgcIo_Grab, IgcWork_Grab, IgcMath_Grab, Irs_Grab};
  static constexpr IgcLayerSteps_::Action kRelease[] = {Igc_Release, IgcIo_Release, IgcWork_Release,
                                                        IgcMath_Release, Irs_Release};
  for (int i = 0; i < 5; ++i) {
    steps.step(i + 1);
    kGrab[i]();
    // Handed over only once the grab has returned, so a layer whose grab threw isn't listed for
    // release.
    steps.done(kRelease[i]);
  }
}

// The lower layers are released in the order they were grabbed: each keeps
// its own count, so only the last holder's order matters.
void releaseLower() {
  IgcLayerGrab_::runStop(Igc_Release);
  IgcLayerGrab_::runStop(IgcIo_Release);
  IgcLayerGrab_::runStop(IgcWork_Release);
  IgcLayerGrab_::runStop(IgcMath_Release);
  IgcLayerGrab_::runStop(Irs_Release);
}

void start(IgcLayerSteps_& steps) {
  grabLower(steps);
  static_cast<void>(gCompid.tag());
}

void startInit(IgcLayerSteps_& steps) {
  grabLower(steps);
  steps.step(6);
  ImfCore_Grab();
  steps.done(ImfCore_Release);
  static_cast<void>(gInitCompid.tag());
}

// The plain guard has made its own grabs of the lower layers, so they stay up until
// ImfCore_Release has run.
void stopInit() {
  releaseLower();
  IgcLayerGrab_::runStop(ImfCore_Release);
}

}  // namespace

void ImfCore_Grab() { gImfCore.grab(start); }
void ImfCore_Release() { gImfCore.release(releaseLower); }
bool ImfCore_IsGrabbed() noexcept { return gImfCore.isGrabbed(); }
const char* ImfCore_Tag() noexcept { return gCompid.tag(); }

void ImfCore_Init() { gImfCoreInit.grab(startInit); }
void ImfCore_DeInit() { gImfCoreInit.release(stopInit); }
bool ImfCore_IsInitialised() noexcept { return gImfCoreInit.isGrabbed(); }
const char* ImfCore_InitTag() noexcept { return gInitCompid.tag(); }
