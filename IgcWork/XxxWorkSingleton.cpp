/*
 * Runs doWork while the work is still wanted and has no result, and passes a caught exception to
 * failed.
 */
#include "IgcWork/XxxWorkSingleton.h"

#include "IgcWork/IgcWorkCatch.h"

void XxxWorkSingleton::onTryRun() {
  IgcSmartPointer<XxxWorkSingleton> hold;
  if (!hold.assign(this)) return;  // dying
  if (!wantRank().isWanted() || hasResult()) return;
  IgcWorkCatch(
      "IgcWorkRun", __LINE__, [this] { doWork(); },
      [this](IgcException* e) {
        IgcExceptionPtr held(e);
        failed(e);
      });
}
