#pragma once
// A work that computes once per TryRun while it is wanted and has not
// failed; its result lives elsewhere, so cleanup and discardContents do
// nothing.

#include "IgcWork/IgcWork__.h"

class XxxWorkSingleton : public IgcWork__ {
 public:
  // The computation.
  virtual void doWork() = 0;

  // Holds a strong reference for the duration (nothing when dying); when the
  // work is wanted and no exception is recorded, calls doWork once. An
  // exception from it is handed to failed (any other type as IgcEx_Unknown
  // at "IgcWorkRun").
  void onTryRun() override;
  void cleanup() override {}
  void discardContents() override { cleanup(); }
};
