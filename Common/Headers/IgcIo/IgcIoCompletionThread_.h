#pragma once
// A completion thread: serves its port until an empty packet arrives, then
// releases the port's stop semaphore once. Its port joins it when it closes.

#include "Igc/IgcThread.h"

namespace Plat {
class CompletionPort;
}
class IgcSemaphore;

class IgcIoCompletionThread_ : public IgcThread {
 public:
  IgcIoCompletionThread_(Plat::CompletionPort* port, IgcSemaphore* stopSemaphore) noexcept
      : port_(port), stopSemaphore_(stopSemaphore) {}

  int run() override;

 private:
  Plat::CompletionPort* port_;
  IgcSemaphore* stopSemaphore_;
};
