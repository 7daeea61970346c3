/*
 * Forwards view, state and tile events to the Panewatch library when it can be loaded, and
 * otherwise does nothing. createView and postEventCounted trigger the single load attempt, and
 * every forwarded call checks gSwitch before it reads gModule.
 */
#include "ImfCore/ImfTracker.h"

#include <atomic>

#include "Igc/IgcException.h"
#include "Igc/IgcModule.h"
#include "Igc/IgcMutex.h"

namespace {

using CreateViewFn = int (*)(const void* state, const void* bounds);
using DestroyStateFn = int (*)(const void* state);
using PostEventFn = int (*)(int event, const void* tile);
using InvertViewFn = int (*)(const void* state);

// The loaded library and its entries, in the library's order. Kept for the
// life of the process once loaded.
struct ImfPanewatchModule {
  IgcModule* module = nullptr;
  CreateViewFn createView = nullptr;
  DestroyStateFn destroyState = nullptr;
  PostEventFn postEvent = nullptr;
  InvertViewFn invertView = nullptr;
};

constinit IgcSpinWord gLoadSpin{0};
constinit std::atomic<bool> gAttempted{false};
constinit std::atomic<int> gAttempts{0};
// Set, with release order, once gModule is complete.
constinit std::atomic<bool> gSwitch{false};
constinit ImfPanewatchModule gModule;

void loadOnce() {
  if (gAttempted.load(std::memory_order_acquire)) return;
  IgcSpinLockHold hold(gLoadSpin);
  // Checked again under the lock, since another thread may have finished the attempt while this
  // one waited.
  if (gAttempted.load(std::memory_order_relaxed)) return;
  gAttempts.fetch_add(1, std::memory_order_relaxed);
  IgcModule* module = nullptr;
  try {
    module = new IgcModule("Panewatch");
    module->adopt();
    // Filled locally first, so that a throw while the entries are fetched leaves gModule
    // untouched.
    ImfPanewatchModule loaded;
    loaded.module = module;
    loaded.createView = module->entry<CreateViewFn>("PanewatchCreateView");
    loaded.destroyState = module->entry<DestroyStateFn>("PanewatchDestroyState");
    loaded.postEvent = module->entry<PostEventFn>("PanewatchPostEvent");
    loaded.invertView = module->entry<InvertViewFn>("PanewatchInvertView");
    gModule = loaded;
    gSwitch.store(true, std::memory_order_release);
  } catch (IgcException* e) {
    IgcExceptionPtr drop(e);
    // The pointer is still null if the constructor threw, and then there is no reference to give
    // back.
    if (module) module->release();
  }
  // Set after failure too, so a missing library is not tried again. It comes last: a thread that
  // sees it also sees the final gSwitch.
  gAttempted.store(true, std::memory_order_release);
}

bool on() noexcept { return gSwitch.load(std::memory_order_acquire); }

}  // namespace

void ImfTracker::createView(const ImfImageState* state, const IgcRect& bounds) {
  loadOnce();
  if (on()) gModule.createView(state, &bounds);
}

void ImfTracker::destroyState(const ImfImageState* state) {
  // Does not start a load, because before one the library has been told of no view.
  if (on()) gModule.destroyState(state);
}

void ImfTracker::postEventCounted(Event event, const void* tile, const IgcRefCount2* counted) {
  loadOnce();
  if (!on()) return;
  // Holds the object through the call where a reference can be had. The event is posted either
  // way, and only a reference taken here is released.
  bool held = counted && counted->refs() != -1 && counted->tryAddRef();
  gModule.postEvent(event, tile);
  if (held) counted->release();
}

bool ImfTracker::isOn() noexcept { return on(); }
int ImfTracker::loadAttempts() noexcept { return gAttempts.load(std::memory_order_relaxed); }
