#include "IgcIo/IgcIoDevice.h"

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "IgcIo/IgcIoDeviceFile.h"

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
