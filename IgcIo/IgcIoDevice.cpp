#include "IgcIo/IgcIoDevice.h"

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "IgcIo/IgcIoDeviceFile.h"
#include "Platform/PlatLockBriefly.h"

namespace {

// The holders are running I/O threads that keep a lock for a few list
// operations, but five threads or more pass through the process-wide ones
// for every transfer: a waiter spins far longer than on a brief lock before
// it sleeps, since a sleeping I/O thread leaves its transfer's place idle
// until it is woken.
constexpr int kIoPauses = 8192;
constexpr int kIoMaxDelay = 32;

}  // namespace

void IgcIoLock::acquire(IgcMutex& m) noexcept {
  int delay = 1;
  for (int spent = 0; spent < kIoPauses; spent += delay) {
    if (m.tryLock()) return;
    for (int i = 0; i < delay; ++i) Plat::cpuRelax();
    if (delay < kIoMaxDelay) delay *= 2;
  }
  m.lock();
}

IgcIoDevice::IgcIoDevice() noexcept = default;

IgcIoDevice::~IgcIoDevice() = default;

void IgcIoDevice::closedNotification(IgcIoRequest*) {}

namespace {

// Runs step and posts what it throws to "Ex Queue".
template <class Step>
void postFailures(Step&& step) noexcept {
  try {
    step();
  } catch (IgcException* e) {
    IgcPostException(e);
  } catch (...) {
    IgcPostException(new IgcEx_Unknown(IgcHere));
  }
}

}  // namespace

void IgcIoDevice::endTransfer(IgcIoRequest* request, IgcIoDevice* device, int bytes, bool closed) noexcept {
  if (device) {
    postFailures([&] { device->completed(request, bytes); });
    if (!request->isFinished()) {
      // A short or failed transfer: it ends now, so that its receivers hear
      // and its place among the transfers in flight is freed.
      request->abort();
      request->finish();
    }
    postFailures([&] { request->completed(); });
    if (closed) postFailures([&] { device->closedNotification(request); });
  } else {
    postFailures([&] { request->completed(); });
    postFailures([] { IgcIoDeviceFile::startQueued(); });
  }
  request->dropIssueReference();
}
