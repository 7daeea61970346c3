/*
 * Runs the service loop of a port, then releases the stop semaphore once, which closePort counts
 * per thread.
 */
#include "IgcIo/IgcIoCompletionThread_.h"

#include "Igc/IgcSemaphore.h"
#include "IgcIo/IgcIoNt.h"

int IgcIoCompletionThread_::run() {
  struct Release {
    IgcSemaphore* s;
    ~Release() {
      if (s) s->release(1);
    }
  } release{stopSemaphore_};
  IgcIoNt_ServicePort(port_);
  return 0;
}
