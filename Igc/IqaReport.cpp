/*
 * Prints and counts test failures and gives the closing verdict. IqaCatchHandler posts an
 * exception to the queue, and IqaFinalReport drains that queue, counting each entry as a failure;
 * warnings are printed but not counted.
 */
#include "Igc/IqaReport.h"

#include <iostream>

#include "Igc/IgcCoutLock.h"
#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcMutex.h"

namespace {

constinit IgcMutex gCountMutex("IqaFailureCount::Mutex");
int gFailures = 0;  // under gCountMutex

void reportRegression() { IqaReportFailure(IgcNewWhere("IqaRegression", __LINE__), "0"); }

}  // namespace

void IqaReportFailure(IgcWhere* where, const char* text) {
  IgcCoutLock console;
  // Console lock first, count lock second: IqaFinalReport nests them the same way, and the
  // opposite order could deadlock.
  IgcMutexLock lock(gCountMutex);
  ++gFailures;
  std::cout << "IQA Failure at ";
  if (where) std::cout << where->file() << " (" << where->line() << ") [Thread " << where->threadId() << "]";
  std::cout << ": " << (text ? text : "") << std::endl;
  // The function consumes where, so callers must not use it afterwards.
  IgcDeleteWhere(where);
}

int IqaFailureCount() {
  IgcMutexLock lock(gCountMutex);
  return gFailures;
}

void IqaResetFailureCount() {
  IgcMutexLock lock(gCountMutex);
  gFailures = 0;
}

void IqaCatchHandler(IgcException* e) {
  if (e) {
    IgcPostException(e);
  } else {
    IgcCoutLock console;
    std::cout << "Internal error: unknown exception!" << std::endl;
  }
  reportRegression();
}

// Returns true when there were failures.
bool IqaFinalReport() {
  // Held throughout to keep the report together. IqaReportFailure locks the console again on this
  // thread, so the lock has to be recursive.
  IgcCoutLock console;
  while (!IgcExceptionQueueEmpty()) {
    IgcExceptionPtr e = IgcPopException();
    std::cout << "Unhandled exception: ";
    if (e)
      e->dump(std::cout, 1, IgcDumpContext{});
    else
      std::cout << std::endl;
    reportRegression();
  }
  while (!IgcWarningQueueEmpty()) {
    IgcExceptionPtr e = IgcPopWarning();
    std::cout << "Posted warning: ";
    if (e)
      e->dump(std::cout, 0, IgcDumpContext{});
    else
      std::cout << std::endl;
  }
  int failures = IqaFailureCount();
  if (failures > 0) {
    std::cout << '\t' << failures << " #####Failures" << std::endl;
    return true;
  }
  std::cout << "\t\t\tPassed" << std::endl;
  return false;
}
