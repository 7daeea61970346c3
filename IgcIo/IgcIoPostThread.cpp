/*
 * Takes posted entries off the shared queue one at a time and carries out their transfers on this
 * thread. run() waits on the posted semaphore, takes and frees an entry, and passes its request
 * and device to serve(). serve() reads or writes under the device and request locks, then calls
 * endTransfer even if the transfer failed or was skipped.
 */
#include "IgcIo/IgcIoPostThread.h"

#include <atomic>

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcSemaphore.h"
#include "IgcIo/IgcIoDeviceFile.h"
#include "IgcIo/IgcIoPost.h"
#include "IgcIo/IgcIoSettings.h"
#include "Platform/PlatSpinSemaphore.h"

int IgcIoPostThread::run() {
  struct CountOut {
    ~CountOut() {
      // Runs on every way out of run(). The last thread out wakes the stop, which waits for this
      // before it joins.
      if (IgcIoPost::liveThreads_.fetch_sub(1) == 1) IgcIoSettings::instance().stopSemaphore()->release(1);
    }
  } countOut;
  Plat::SpinSemaphore* posted = IgcIoPost::postedSemaphore();
  for (;;) {
    posted->wait();
    IgcIoPost* e = IgcIoPost::take();
    if (!e) continue;  // an entry the stop already ended
    IgcIoRequest* r = e->request_;
    IgcIoDeviceFile* d = e->device_;
    delete e;
    // A stop entry has neither request nor device and ends just one thread.
    if (!r && !d) return 0;
    serve(r, d);
  }
}

void IgcIoPostThread::serve(IgcIoRequest* r, IgcIoDeviceFile* d) noexcept {
  int bytes = r->length();
  // The request lives until endTransfer drops its issue reference, and keeps
  // its device's memory as long.
  IgcIoDevice* device = r->currentDevice();
  IgcIoDevice* current = nullptr;
  if (device) {
    IgcIoLock dl(device->deviceMutex());
    IgcIoLock rl(r->mutex());
    r->unlink();
    current = r->currentDevice();
    // A request that was cancelled or moved to another device since it was posted fails this test
    // and transfers nothing.
    if (current && current == static_cast<IgcIoDevice*>(d) && r->state() == IgcIoRequestState::InFlight) {
      try {
        if (r->kind() == IgcIoRequestKind::Write)
          d->write(r->data(), r->length(), r->sortOffset());
        else
          d->read(r->data(), r->length(), r->sortOffset());
      } catch (IgcException* e) {
        IgcPostException(e);
        r->abort();
      } catch (...) {
        IgcPostException(new IgcEx_Unknown(IgcHere));
        r->abort();
      }
    }
  }
  IgcIoDevice::endTransfer(r, current, bytes, false);
}
