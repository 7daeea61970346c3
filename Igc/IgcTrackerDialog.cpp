#include "Igc/IgcTrackerDialog.h"

#include <atomic>

#include "Igc/IgcMutex.h"

namespace {

constinit std::atomic<bool> gStarted{false};
constinit IgcSpinWord gStartSpin{0};
// The kept module, holding one reference; swapped under gModuleSpin.
constinit IgcSpinWord gModuleSpin{0};
IgcTrackerDialog* gModule = nullptr;

void keep(IgcTrackerDialog* module) noexcept {
  IgcTrackerDialog* old;
  {
    IgcSpinLockHold hold(gModuleSpin);
    old = gModule;
    gModule = module;
  }
  if (old) old->release();
}

// Drops the module at process exit when the core is still started then.
struct ReleaseAtExit {
  constexpr ReleaseAtExit() noexcept = default;
  ~ReleaseAtExit() { IgcTrackerDialog::releaseModule(); }
};
constinit ReleaseAtExit gReleaseAtExit;

}  // namespace

IgcTrackerDialog::IgcTrackerDialog()
    : IgcModule(kLibrary),
      showWindow_(entry<Entry>("showWindow")),
      showProps_(entry<Entry>("showProps")),
      destroyWindow_(entry<Entry>("destroyWindow")) {}

void IgcTrackerDialog::startOnce() noexcept {
  if (gStarted.load(std::memory_order_acquire)) return;
  {
    IgcSpinLockHold hold(gStartSpin);
    if (gStarted.load(std::memory_order_relaxed)) return;
    gStarted.store(true, std::memory_order_release);
  }
  try {
    IgcSmartPointer<IgcTrackerDialog> module(new IgcTrackerDialog());
    module->showWindow();
    keep(module.detach());
  } catch (IgcException* e) {
    // No library or no entry point: no window, no module.
    IgcExceptionPtr drop(e);
  } catch (...) {
  }
}

void IgcTrackerDialog::releaseModule() noexcept { keep(nullptr); }

IgcSmartPointer<IgcTrackerDialog> IgcTrackerDialog::current() noexcept {
  IgcSpinLockHold hold(gModuleSpin);
  IgcSmartPointer<IgcTrackerDialog> p;
  p.set(gModule);
  return p;
}
