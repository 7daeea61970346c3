#pragma once
// The statistics window: an optional debugging aid in the outside library
// "Gaugeview.dll". The core layer's first start tries once per process to
// load it and show its window; a missing library or entry point is ignored.

#include "Igc/IgcModule.h"

class IgcTrackerDialog : public IgcModule {
 public:
  static constexpr const char* kLibrary = "Gaugeview.dll";

  // Loads the library and resolves "showWindow", "showProps" and
  // "destroyWindow"; raises as IgcModule does when one is missing.
  IgcTrackerDialog();

  void showWindow() const { showWindow_(); }
  void showProps() const { showProps_(); }
  void destroyWindow() const { destroyWindow_(); }

  // The core start's step: the first call in the process loads the library,
  // shows the window and keeps the module (releasing any earlier one); every
  // failure there is swallowed. Later calls return at once.
  static void startOnce() noexcept;
  // Drops the kept module (unloading the library unless someone else holds
  // it). Called by the core's last release and at process exit.
  static void releaseModule() noexcept;
  // The kept module, or null.
  static IgcSmartPointer<IgcTrackerDialog> current() noexcept;

 private:
  using Entry = void (*)();
  Entry showWindow_;
  Entry showProps_;
  Entry destroyWindow_;
};
