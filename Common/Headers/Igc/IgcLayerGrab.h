#pragma once
// The counted start and stop shared by the engine's layers. Under the
// layer's mutex a grab counts one more use and, for the first, runs the
// layer's start steps; a release counts one less and, for the last, runs its
// stop steps. The mutex stays held while the steps grab the layers below, so
// locks are always taken from the upper layer down.
//
// A start step that throws takes the count back to 0, undoes the steps
// already done (newest first) and rethrows. A release at count 0 does
// nothing but log. Stop steps never throw out of a release: their failures
// are posted to "Ex Queue".

#include <atomic>

#include "Igc/IgcMutex.h"

// The steps of one start: tells the test fault hook about each step before it
// runs and records how to undo the steps done.
class IgcLayerSteps_ {
 public:
  static constexpr int kMaxUndo = 8;
  using Action = void (*)();

  explicit IgcLayerSteps_(const char* layer) noexcept : layer_(layer) {}
  IgcLayerSteps_(const IgcLayerSteps_&) = delete;
  IgcLayerSteps_& operator=(const IgcLayerSteps_&) = delete;

  // Before step index (1, 2, ...): the fault hook, which may throw.
  void step(int index);
  // The step just run is done; undo runs if a later step fails.
  void done(Action undo) noexcept;
  // Runs the recorded undos, newest first, and forgets them.
  void rollBack() noexcept;

 private:
  const char* layer_;
  Action undo_[kMaxUndo] = {};
  int count_ = 0;
};

class IgcLayerGrab_ {
 public:
  constexpr IgcLayerGrab_(const char* layer, const char* mutexName) noexcept : layer_(layer), mutex_(mutexName) {}
  IgcLayerGrab_(const IgcLayerGrab_&) = delete;
  IgcLayerGrab_& operator=(const IgcLayerGrab_&) = delete;

  // start(IgcLayerSteps_&) runs the first grab's steps.
  template <class Start>
  void grab(Start&& start) {
    IgcMutexLock lock(mutex_);
    if (count_.fetch_add(1, std::memory_order_acq_rel) != 0) return;
    IgcLayerSteps_ steps(layer_);
    try {
      start(steps);
    } catch (...) {
      count_.store(0, std::memory_order_release);
      steps.rollBack();
      throw;
    }
  }

  // stop() runs the last release's steps (each through runStop).
  template <class Stop>
  void release(Stop&& stop) {
    IgcMutexLock lock(mutex_);
    int n = count_.load(std::memory_order_acquire);
    if (n <= 0) {
      logUnmatchedRelease();
      return;
    }
    count_.store(n - 1, std::memory_order_release);
    if (n == 1) stop();
  }

  bool isGrabbed() const noexcept { return count_.load(std::memory_order_acquire) != 0; }
  int count() const noexcept { return count_.load(std::memory_order_acquire); }
  IgcMutex& mutex() noexcept { return mutex_; }
  const char* layer() const noexcept { return layer_; }

  // Runs one stop step; an exception it throws is posted to "Ex Queue".
  static void runStop(IgcLayerSteps_::Action action) noexcept;

 private:
  // "<layer> release without a matching grab" at log level 1.
  void logUnmatchedRelease() const noexcept;

  const char* layer_;
  IgcMutex mutex_;
  std::atomic<int> count_{0};
};

// Test hook: called with the layer's name ("Igc", "IgcIo", "IgcMath",
// "IgcWork") and the step's index before each start step of a first grab;
// it may throw to make that step fail. Null (the default) removes it.
using IgcLayerFaultHook = void (*)(const char* layer, int step);
void IgcSetLayerFaultHook(IgcLayerFaultHook hook) noexcept;

// Test hook: called with each stop or undo step (the function it runs) just
// before IgcLayerGrab_::runStop runs it, so that tests can see the order of
// the steps and what still runs at each. Null (the default) removes it.
using IgcLayerStopHook = void (*)(IgcLayerSteps_::Action step);
void IgcSetLayerStopHook(IgcLayerStopHook hook) noexcept;
