#include "IgcIo/IgcIo_Grab.h"

#include <atomic>

#include "Igc/IgcCompid.h"
#include "Igc/IgcLayerGrab.h"
#include "Igc/IgcMisc.h"
#include "Igc/Igc_Grab.h"
#include "IgcIo/IgcIoNt.h"
#include "IgcIo/IgcIoPost.h"

namespace {

constinit IgcLayerGrab_ gIo("IgcIo", "IgcIo_Grab  Mutex");

char gKeyword[] = "$Name: IgcIo $";
IgcCompid gCompid(gKeyword);

// The road the running start took, so that the stop ends the same threads
// even when the road switch changed meanwhile. Under the layer's mutex.
constinit std::atomic<bool> gPostedRoad{false};

void stopThreads() {
  if (gPostedRoad.load(std::memory_order_acquire))
    IgcIoPost_Stop();
  else
    IgcIoNt_Stop();
}

void start(IgcLayerSteps_& steps) {
  steps.step(1);
  Igc_Grab();
  steps.done(Igc_Release);

  steps.step(2);
  static_cast<void>(gCompid.tag());

  steps.step(3);
  bool posted = !IgcIsWinNT();
  gPostedRoad.store(posted, std::memory_order_release);
  if (posted)
    IgcIoPost_Start();
  else
    IgcIoNt_Start();
  steps.done(stopThreads);

  steps.step(4);  // the start is complete
}

void stop() {
  IgcLayerGrab_::runStop(stopThreads);
  IgcLayerGrab_::runStop(Igc_Release);
}

}  // namespace

void IgcIo_Grab() { gIo.grab(start); }

void IgcIo_Release() { gIo.release(stop); }

bool IgcIo_IsGrabbed() noexcept { return gIo.isGrabbed(); }

const char* IgcIo_Tag() noexcept { return gCompid.tag(); }
