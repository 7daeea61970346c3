#pragma once
// Hooks that report the life of image states and tiles to the optional
// outside tile-tracking library "Panewatch". The library is looked for once
// per process, at the first state view or tile event; when it is missing or
// lacks one of its four entries (PanewatchCreateView, PanewatchDestroyState,
// PanewatchPostEvent, PanewatchInvertView) every hook does nothing.
//
// The hooks are called from the caller's thread and the workers at once;
// after the one loading attempt they read only settled values and take no
// lock around the library's entries.

#include "Igc/IgcRect.h"
#include "Igc/IgcRefCount2.h"

class ImfImageState;

class ImfTracker {
 public:
  enum Event { Created = 0, Destroyed = 1, Run = 2, Done = 3, Purged = 4, DeliverResult = 5, Failed = 6 };

  // A frozen state and the bounds of its area: makes the loading attempt
  // when not yet made, then PanewatchCreateView(state, &bounds).
  static void createView(const ImfImageState* state, const IgcRect& bounds);
  // A state turned zombie: PanewatchDestroyState(state) when loaded; never
  // makes the loading attempt.
  static void destroyState(const ImfImageState* state);
  // A tile event: makes the loading attempt when not yet made; when the
  // library is loaded, holds one strong reference on the tile for the call
  // (none while its count is still unowned or it is dying) and calls
  // PanewatchPostEvent(event, tile).
  template <class Tile>
  static void postEvent(Event event, const Tile* tile) {
    postEventCounted(event, tile, static_cast<const IgcRefCount2*>(tile));
  }

  // Diagnostics: whether the library was loaded, and how many loading
  // attempts the process made (0 or 1).
  static bool isOn() noexcept;
  static int loadAttempts() noexcept;

 private:
  static void postEventCounted(Event event, const void* tile, const IgcRefCount2* counted);
};
