#include "IgcIo/IgcIoPost.h"

#include <atomic>
#include <memory>
#include <vector>

#include "Igc/IgcException.h"
#include "Igc/IgcMutex.h"
#include "Igc/IgcSemaphore.h"
#include "IgcIo/IgcIoDeviceFile.h"
#include "IgcIo/IgcIoPostThread.h"
#include "IgcIo/IgcIoRequest.h"
#include "IgcIo/IgcIoSettings.h"
#include "Platform/PlatSpinSemaphore.h"

namespace {

constexpr int kPostPriority = 1;  // below normal

IgcMutex gPostLock("IgcIoPost  IoPostLock");
IgcDqNodeRoot<IgcIoPost, IgcIoPost_d_cmp, IgcIoPost_d>* queue() {
  static auto* q = new IgcDqNodeRoot<IgcIoPost, IgcIoPost_d_cmp, IgcIoPost_d>();  // process lifetime
  return q;
}
std::atomic<int> gQueued{0};
// Counts the queued entries. Its waiters spin a little before they sleep:
// the thread that ends a transfer usually posts the next entry itself.
constexpr int kPostSpinners = 4;
Plat::SpinSemaphore gPosted(kPostSpinners);

std::atomic<int> gStarted{0};
std::vector<IgcIoPostThread*>* gThreads = nullptr;  // process lifetime, used by start and stop only

// Joins the threads of the last start after count stop entries.
void stopThreads(int count) noexcept {
  if (count > 0) {
    for (int i = 0; i < count; ++i) IgcIoPost::appendStop();
    IgcIoSettings::instance().stopSemaphore()->wait();
  }
  if (gThreads) {
    for (IgcIoPostThread* t : *gThreads) {
      t->join();
      delete t;
    }
    gThreads->clear();
  }
}

}  // namespace

std::atomic<int> IgcIoPost::liveThreads_{0};

IgcIoPost::IgcIoPost(IgcIoRequest* request, IgcIoDeviceFile* device) : request_(request), device_(device) { append(); }

IgcIoPost::IgcIoPost() : request_(nullptr), device_(nullptr) { append(); }

void IgcIoPost::appendStop() { new IgcIoPost(); }

void IgcIoPost::append() {
  Plat::SpinSemaphore* posted = &gPosted;
  {
    IgcIoLock lock(gPostLock);
    queue()->append(this);
    gQueued.fetch_add(1, std::memory_order_relaxed);
  }
  posted->release(1);
}

IgcIoPost* IgcIoPost::take() noexcept {
  IgcIoLock lock(gPostLock);
  IgcIoPost* e = queue()->popFront();
  if (e) gQueued.fetch_sub(1, std::memory_order_relaxed);
  return e;
}

int IgcIoPost::queuedCount() noexcept { return gQueued.load(std::memory_order_relaxed); }

Plat::SpinSemaphore* IgcIoPost::postedSemaphore() { return &gPosted; }

void IgcIoPost_Start() {
  IgcIoSettings& settings = IgcIoSettings::instance();
  if (gStarted.load() > 0) return;
  settings.setRunning(true);
  if (IgcIoPost_postThreadCount == 0) {
    gStarted.store(0);
    return;
  }
  settings.stopSemaphore();  // made now, not by the last thread
  if (!gThreads) gThreads = new std::vector<IgcIoPostThread*>();
  gThreads->reserve(IgcIoPost_postThreadCount);
  int started = 0;
  try {
    for (; started < IgcIoPost_postThreadCount; ++started) {
      std::unique_ptr<IgcIoPostThread> t(new IgcIoPostThread());
      IgcIoPost::liveThreads_.fetch_add(1);
      t->setPriority(kPostPriority);
      try {
        t->start();
      } catch (...) {
        IgcIoPost::liveThreads_.fetch_sub(1);  // this one never ran
        throw;
      }
      gThreads->push_back(t.release());
    }
  } catch (...) {
    stopThreads(started);
    settings.setRunning(false);
    throw;
  }
  gStarted.store(started);
}

void IgcIoPost_Stop() noexcept {
  stopThreads(gStarted.exchange(0));
  // What is still queued was posted during the stop: it ends without a transfer.
  int ended = 0;
  while (IgcIoPost* e = IgcIoPost::take()) {
    IgcIoRequest* r = e->request_;
    delete e;
    gPosted.tryWait();  // the entry's count
    if (!r) continue;
    IgcSoftPointer<IgcIoDevice> device = r->device();
    if (device) {
      IgcIoLock d(device->deviceMutex());
      IgcIoLock request(r->mutex());
      r->unlink();
    }
    r->abort();
    r->finish();
    r->dropIssueReference();
    ++ended;
  }
  // Their places are free: waiting requests start, one for each ended
  // entry as after any transfer, and their entries wait for the next start.
  for (int i = 0; i < ended; ++i) {
    try {
      IgcIoDeviceFile::startQueued();
    } catch (...) {
    }
  }
  IgcIoSettings::instance().setRunning(false);
}

int IgcIoPost_ThreadCount() noexcept { return gStarted.load(); }
int IgcIoPost_LiveThreads() noexcept { return IgcIoPost::liveThreads_.load(); }
