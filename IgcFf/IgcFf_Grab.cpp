/*
 * Grabs the layers this one depends on, lowest first, and releases them in the opposite order.
 * Each release function is handed to the steps object right after its grab, and the FPX module
 * pointer is dropped before any layer goes.
 */
#include "IgcFf/IgcFf_Grab.h"

#include "Igc/IgcCompid.h"
#include "Igc/IgcLayerGrab.h"
#include "Igc/IgcMath_Grab.h"
#include "Igc/Igc_Grab.h"
#include "IgcIo/IgcIo_Grab.h"
#include "Irs/Irs_Grab.h"

namespace {

constinit IgcLayerGrab_ gIgcFf("IgcFf", nullptr);
constinit IgcMutex gFpxMutex("IgcFfFpx::FpxMutex_");
constinit void* gFpxModule = nullptr;

char gKeyword[] = "$Name: IgcFf $";
IgcCompid gCompid(gKeyword);

void touchFpxMutex() {
  IgcMutexLock lock(gFpxMutex);
}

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
  Irs_Grab();
  steps.done(Irs_Release);

  steps.step(5);
  static_cast<void>(gCompid.tag());
  touchFpxMutex();
}

// Clears the pointer only; the module itself is not unloaded here.
void forgetFpxModule() {
  IgcMutexLock lock(gFpxMutex);
  gFpxModule = nullptr;
}

void stop() {
  IgcLayerGrab_::runStop(forgetFpxModule);
  IgcLayerGrab_::runStop(Irs_Release);
  IgcLayerGrab_::runStop(IgcMath_Release);
  IgcLayerGrab_::runStop(IgcIo_Release);
  IgcLayerGrab_::runStop(Igc_Release);
}

}  // namespace

void IgcFf_Grab() { gIgcFf.grab(start); }
void IgcFf_Release() { gIgcFf.release(stop); }
bool IgcFf_IsGrabbed() noexcept { return gIgcFf.isGrabbed(); }
const char* IgcFf_Tag() noexcept { return gCompid.tag(); }
IgcMutex& IgcFfFpxMutex() noexcept { return gFpxMutex; }
// Returns the variable itself, so callers should hold IgcFfFpxMutex() while they read or set it,
// as forgetFpxModule does.
void*& IgcFfFpxCachedModule() noexcept { return gFpxModule; }
