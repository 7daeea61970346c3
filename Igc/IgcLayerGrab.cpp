/*
 * Runs the steps that start and stop a layer so that a start which fails halfway can be undone. A
 * start function calls step() before each piece of work and done() after it, and rollBack() then
 * runs the recorded undo actions newest first.
 */
#include "Igc/IgcLayerGrab.h"

#include <cstdio>

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcLogEvent.h"

namespace {

std::atomic<IgcLayerFaultHook> gFaultHook{nullptr};
std::atomic<IgcLayerStopHook> gStopHook{nullptr};

}  // namespace

void IgcSetLayerFaultHook(IgcLayerFaultHook hook) noexcept { gFaultHook.store(hook, std::memory_order_release); }

void IgcSetLayerStopHook(IgcLayerStopHook hook) noexcept { gStopHook.store(hook, std::memory_order_release); }

void IgcLayerSteps_::step(int index) {
  // The hook may throw to make the step fail; the step's undo is not recorded yet at that point.
  if (IgcLayerFaultHook hook = gFaultHook.load(std::memory_order_acquire)) hook(layer_, index);
}

void IgcLayerSteps_::done(Action undo) noexcept {
  // The layers have at most a handful of steps; a table overflow is a coding error.
  if (count_ >= kMaxUndo) IgcUnrecoverable(IgcNewWhere("IgcLayerSteps_", __LINE__));
  undo_[count_++] = undo;
}

void IgcLayerSteps_::rollBack() noexcept {
  while (count_ > 0) {
    // The count drops before the action runs, so no undo runs twice. A null undo takes a slot but
    // is skipped.
    Action undo = undo_[--count_];
    if (undo) IgcLayerGrab_::runStop(undo);
  }
}

void IgcLayerGrab_::runStop(IgcLayerSteps_::Action action) noexcept {
  // Called outside the try block of a noexcept function, so the hook must not throw.
  if (IgcLayerStopHook hook = gStopHook.load(std::memory_order_acquire)) hook(action);
  try {
    action();
  } catch (IgcException* e) {
    IgcPostException(e);
  } catch (...) {
    IgcPostException(new IgcEx_Unknown(IgcNewWhere("IgcLayerGrab_", __LINE__)));
  }
}

void IgcLayerGrab_::logUnmatchedRelease() const noexcept {
  if (!IgcLogWants(1)) return;
  char text[96];
  std::snprintf(text, sizeof text, "%s release without a matching grab", layer_);
  IgcLogString_::post(text, IgcNewWhere("IgcLayerGrab_", __LINE__), 1);
}
