#include "IgcWork/XxxWorkSingleton.h"

#include <cxxabi.h>

void XxxWorkSingleton::onTryRun() {
  IgcSmartPointer<XxxWorkSingleton> hold;
  if (!hold.assign(this)) return;  // dying
  if (!wantRank().isWanted() || hasResult()) return;
  try {
    doWork();
  } catch (IgcException* e) {
    IgcExceptionPtr held(e);
    failed(e);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    IgcExceptionPtr held(new IgcEx_Unknown(IgcNewWhere("IgcWorkRun", __LINE__)));
    failed(held.get());
  }
}
