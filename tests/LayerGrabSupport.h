#pragma once
// Shared by the layer grab tests: the start steps seen by the layers' fault
// hook, and the one step to fail.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Igc/IgcException.h"
#include "Igc/IgcLayerGrab.h"

using Steps = std::vector<std::pair<std::string, int>>;

inline std::mutex gStepsMutex;
inline Steps gSteps;
inline std::string gFailLayer;
inline int gFailStep = 0;

// The fault hook: records the step, and fails the chosen one.
inline void recordStep(const char* layer, int step) {
  {
    std::lock_guard<std::mutex> lock(gStepsMutex);
    gSteps.emplace_back(layer, step);
  }
  if (gFailLayer == layer && gFailStep == step) throw new IgcEx_LogicError(IgcHere, "injected start failure");
}

inline Steps takeSteps() {
  std::lock_guard<std::mutex> lock(gStepsMutex);
  return std::exchange(gSteps, {});
}

// Whether grab raised the injected failure (released here).
inline bool grabFails(void (*grab)()) {
  try {
    grab();
  } catch (IgcException* e) {
    IgcExceptionPtr hold(e);
    return std::string(e->description()).find("injected start failure") != std::string::npos;
  }
  return false;
}

// Forgets the recorded steps and the step to fail, and installs the hook.
inline void startRecordingSteps() {
  takeSteps();
  gFailLayer.clear();
  gFailStep = 0;
  IgcSetLayerFaultHook(recordStep);
}
