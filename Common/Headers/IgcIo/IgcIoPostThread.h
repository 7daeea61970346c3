#pragma once
// A posted-I/O thread: takes entries of the posted queue and runs their
// transfers synchronously with the device's and the request's mutex held,
// until it takes a stop entry. The last thread to end releases the stop
// semaphore of IgcIoSettings; the stop then joins every thread.

#include "Igc/IgcThread.h"

class IgcIoRequest;
class IgcIoDeviceFile;

class IgcIoPostThread : public IgcThread {
 public:
  int run() override;

  // One entry's transfer and the end of its request.
  static void serve(IgcIoRequest* request, IgcIoDeviceFile* device) noexcept;
};
