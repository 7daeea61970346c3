/*
 * Grabs the eight layers that this one builds on, and releases them when it stops. The public
 * functions pass start() and stop() to one static grab object, which holds the layer's state.
 */
#include "ImfFile/ImfFileLayer.h"

#include "Igc/IgcLayerGrab.h"
#include "Igc/IgcMath_Grab.h"
#include "Igc/Igc_Grab.h"
#include "IgcFf/IgcFf_Grab.h"
#include "IgcFf/IgcTiff/IgcTiff.h"
#include "IgcIo/IgcIo_Grab.h"
#include "IgcWork/IgcWork_Grab.h"
#include "ImfCore/ImfCore_Grab.h"
#include "ImfFile/ImfFileSecondary.h"
#include "Irs/Irs_Grab.h"

namespace {

constinit IgcLayerGrab_ gImfFile("ImfFile", nullptr);

void start(IgcLayerSteps_& steps) {
  // Both tables must keep the same order, because one index picks a grab and its release.
  static constexpr void (*kGrab[])() = {Igc_Grab, IgcMath_Grab, IgcIo_Grab, IgcWork_Grab,
                                        Irs_Grab, IgcTiff_Grab, IgcFf_Grab, ImfCore_Grab};
  static constexpr IgcLayerSteps_::Action kRelease[] = {Igc_Release, IgcMath_Release, IgcIo_Release,
                                                        IgcWork_Release, Irs_Release, IgcTiff_Release,
                                                        IgcFf_Release, ImfCore_Release};
  for (int i = 0; i < 8; ++i) {
    steps.step(i + 1);
    kGrab[i]();
    // Registered only after the grab has returned, so a layer whose grab throws has no release
    // recorded.
    steps.done(kRelease[i]);
  }
}

void stop() {
  // Secondary files go first, while the layers below are still grabbed.
  ImfFileSecondary::dropAll();
  IgcLayerGrab_::runStop(ImfCore_Release);
  IgcLayerGrab_::runStop(IgcFf_Release);
  IgcLayerGrab_::runStop(IgcTiff_Release);
  IgcLayerGrab_::runStop(Irs_Release);
  IgcLayerGrab_::runStop(IgcWork_Release);
  IgcLayerGrab_::runStop(IgcMath_Release);
  IgcLayerGrab_::runStop(IgcIo_Release);
  IgcLayerGrab_::runStop(Igc_Release);
}

}  // namespace

void ImfFileLayer::grab() { gImfFile.grab(start); }
void ImfFileLayer::release() { gImfFile.release(stop); }
bool ImfFileLayer::isGrabbed() noexcept { return gImfFile.isGrabbed(); }
