/*
 * Brings the layer up and down by counted grabs and keeps the process-wide default pixel type.
 * Irs_Grab passes start to gIrs, which brings up Igc, then IgcMath, then a thread that builds a
 * table; Irs_Release passes stop, which undoes them in reverse.
 */
#include "Irs/Irs_Grab.h"

#include <atomic>

#include "Igc/IgcCompid.h"
#include "Igc/IgcLayerGrab.h"
#include "Igc/IgcMath_Grab.h"
#include "Igc/IgcRefCount.h"
#include "Igc/IgcThread.h"
#include "Igc/Igc_Grab.h"
#include "Irs/IrsInvMulTable8.h"

namespace {

// Builds the complement multiply table and ends.
class IrsLutComputer : public IgcRefCount, public IgcThread {
 public:
  // Joins a started thread before its object goes; one never started has no handle.
  ~IrsLutComputer() override {
    if (hasHandle()) join();
  }
  int run() override {
    IrsInvMulTable8 table;
    static_cast<void>(table);
    return 0;
  }
};

constinit IgcLayerGrab_ gIrs("Irs", "Irs_Grab::Mutex");

// Held from the first grab to the last release; a computer still held at
// process exit is joined by the holder's destructor.
IgcSmartPointer<IrsLutComputer>& computer() {
  static IgcSmartPointer<IrsLutComputer> held;
  return held;
}

std::atomic<int> gDefaultPixelType{Irs::BGR};

char gKeyword[] = "$Name: Irs $";
IgcCompid gCompid(gKeyword);

void stopComputer() { computer().release(); }

void startComputer() {
  IgcSmartPointer<IrsLutComputer> fresh = new IrsLutComputer;
  computer().release();
  // Held before start(), so stopComputer() finds the thread once it runs.
  computer() = fresh;
  fresh->start();
}

void start(IgcLayerSteps_& steps) {
  steps.step(1);
  Igc_Grab();
  // The undo is handed over only after its step has returned.
  steps.done(Igc_Release);

  steps.step(2);
  IgcMath_Grab();
  steps.done(IgcMath_Release);

  steps.step(3);
  startComputer();
  steps.done(stopComputer);
}

void stop() {
  IgcLayerGrab_::runStop(stopComputer);
  IgcLayerGrab_::runStop(IgcMath_Release);
  IgcLayerGrab_::runStop(Igc_Release);
}

}  // namespace

void Irs_Grab() { gIrs.grab(start); }
void Irs_Release() { gIrs.release(stop); }
bool Irs_IsGrabbed() noexcept { return gIrs.isGrabbed(); }
const char* Irs_Tag() noexcept { return gCompid.tag(); }

// Relaxed order is enough: the id stands alone and publishes no other data.
IrsDefaultPixelType::IrsDefaultPixelType() noexcept : IrsPixelType(gDefaultPixelType.load(std::memory_order_relaxed)) {}

void IrsDefaultPixelType::set(IrsPixelType t) noexcept { gDefaultPixelType.store(t.id(), std::memory_order_relaxed); }
