#include "IgcIo/IgcIoDeviceFile.h"

#include <atomic>

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "IgcIo/IgcIoDeviceFileRec.h"
#include "IgcIo/IgcIoException.h"

namespace {

IgcMutex gGlobalLock("IgcIoDeviceFile  DeviceLockGlobal", IgcMutexKind::RecursiveAdaptive);
IgcMutex gIssuedLock("IgcIoDeviceFile  IssuedRequestsLock", IgcMutexKind::RecursiveAdaptive);

// Under the global lock.
DeviceReqQueList* classLists() {
  static DeviceReqQueList* lists = new DeviceReqQueList[IgcIoDeviceFile::kClassCount];  // process lifetime
  return lists;
}
std::atomic<int> gTopClass{-1};

// Under the issued-requests lock.
IgcIoRequest* gIssued[IgcIoDeviceFile::maxIssuedRequests] = {};
std::atomic<int> gIssuedCount{0};

void registerIssuedLocked(IgcIoRequest* r) noexcept {
  for (IgcIoRequest*& slot : gIssued) {
    if (!slot) {
      slot = r;
      gIssuedCount.fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
}

void removeIssuedLocked(IgcIoRequest* r) noexcept {
  for (IgcIoRequest*& slot : gIssued) {
    if (slot == r) {
      slot = nullptr;
      gIssuedCount.fetch_sub(1, std::memory_order_relaxed);
      return;
    }
  }
}

// The highest class whose list is not empty, -1 when none. Under the global lock.
void lowerTopClass() noexcept {
  DeviceReqQueList* lists = classLists();
  int top = -1;
  for (int c = IgcIoDeviceFile::kClassCount - 1; c >= 0; --c) {
    if (!lists[c].isEmpty()) {
      top = c;
      break;
    }
  }
  gTopClass.store(top, std::memory_order_relaxed);
}

// A request enters at the front and moves back past every request of lower
// offset: ascending offsets, the newest first among equal ones. The place is
// found from the back (after the last request of lower offset), which is the
// same place and at once for requests issued in ascending order.
void insertByOffset(IgcIoRequestList& list, IgcIoRequest* r) noexcept {
  IgcIoRequestList::Node* n = list.prev();
  while (n != &list && n->object()->sortOffset() >= r->sortOffset()) n = n->prev();
  n->linkAfter(r);
}

// A queue enters at the front and moves back past every queue of higher
// priority: descending priorities, the newest first among equal ones.
void insertByPriority(DeviceReqQueList& list, DeviceReqQue* q) noexcept {
  for (DeviceReqQue& other : list) {
    if (other.priority() <= q->priority()) {
      other.linkBefore(q);
      return;
    }
  }
  list.append(q);
}

bool isReportedStartFailure(IgcException* e) noexcept {
  return dynamic_cast<IgcIoEx_ReadFailure*>(e) || dynamic_cast<IgcIoEx_ReadFileModifiedWhileClosed*>(e);
}

}  // namespace

IgcIoDeviceFileRec* IgcIoDeviceFileRec::instance() {
  static IgcIoDeviceFileRec* rec = new IgcIoDeviceFileRec();  // process lifetime
  return rec;
}

void IgcIoDeviceFileRec::requestDone(IgcIoRequest* request) {
  IgcIoLock lock(gIssuedLock);
  removeIssuedLocked(request);
}

IgcIoDeviceFile::IgcIoDeviceFile() noexcept {
  for (DeviceReqQue& q : queues_) q.device_ = this;
}

IgcIoDeviceFile::~IgcIoDeviceFile() {
  // Waiting requests hold soft references on their device, so its queues are
  // empty and unlisted by now; a queue still listed would be a dangling node.
  for (int c = 0; c < kClassCount; ++c) {
    if (queues_[c].isLinked()) {
      IgcIoLock lock(gGlobalLock);
      queues_[c].unlink();
      lowerTopClass();
    }
  }
}

int IgcIoDeviceFile::issuedCount() noexcept { return gIssuedCount.load(std::memory_order_relaxed); }

int IgcIoDeviceFile::topClass() noexcept { return gTopClass.load(std::memory_order_relaxed); }

void IgcIoDeviceFile::enqueueLocked(IgcIoRequest* r) {
  int cls = IgcIoRequest::priorityClass(r->priority());
  DeviceReqQue* q = &queues_[cls];
  insertByOffset(q->requests_, r);
  setState(r, IgcIoRequestState::Queued);
  DeviceReqQueList& list = classLists()[cls];
  if (!q->isLinked()) {
    q->priority_ = r->priority();
    insertByPriority(list, q);
    if (gTopClass.load(std::memory_order_relaxed) < cls) gTopClass.store(cls, std::memory_order_relaxed);
  } else if (q->priority_ < r->priority()) {
    q->priority_ = r->priority();
    list.sort();
  }
}

void IgcIoDeviceFile::dequeueLocked(DeviceReqQue* q, int cls, IgcIoRequest* r) {
  r->unlink();
  if (q->requests_.isEmpty()) {
    q->unlink();
    if (cls == gTopClass.load(std::memory_order_relaxed)) lowerTopClass();
  }
}

void IgcIoDeviceFile::unissueLocked(IgcIoRequest* r) {
  {
    IgcIoLock issued(gIssuedLock);
    removeIssuedLocked(r);
  }
  r->unlink();
}

void IgcIoDeviceFile::issue(IgcIoRequest* r) {
  bool start = false;
  {
    IgcIoLock global(gGlobalLock);
    IgcIoLock device(deviceMutex());
    IgcIoLock request(r->mutex());
    IgcIoDeviceFileRec* rec = IgcIoDeviceFileRec::instance();
    if (!takeSlot(r, rec)) throw new IgcEx_LogicError(IgcHere, "too many receivers for IgcIoRequest");
    rec->requestIssued(r);
    if (r->state() == IgcIoRequestState::CancelledNew) return;
    addIssueReference(r);
    IgcIoLock issued(gIssuedLock);
    if (gIssuedCount.load(std::memory_order_relaxed) < maxIssuedRequests) {
      registerIssuedLocked(r);
      insertByOffset(inFlight(), r);
      setState(r, IgcIoRequestState::InFlight);
      start = true;
    } else {
      enqueueLocked(r);
    }
  }
  if (!start) return;
  try {
    startTransfer(r);
    return;
  } catch (IgcException* e) {
    if (isReportedStartFailure(e)) {
      endFailedStart(r);
      startQueued();
      throw;
    }
    IgcExceptionPtr drop(e);
  } catch (...) {
    IgcPostException(new IgcEx_Unknown(IgcHere));
  }
  endFailedStart(r);
  startQueued();
}

void IgcIoDeviceFile::endFailedStart(IgcIoRequest* r) noexcept {
  {
    IgcIoLock global(gGlobalLock);
    IgcIoLock device(deviceMutex());
    IgcIoLock request(r->mutex());
    unissueLocked(r);
  }
  // Finished now, so that its receivers hear; the issuer may still hold the
  // request, so only the issue references go.
  r->abort();
  r->finish();
  r->dropIssueReference();
}

void IgcIoDeviceFile::startQueued() {
  for (;;) {
    // Keeps the request, and with it the memory of its device, beyond the
    // locks below and the start.
    IgcSmartPointer<IgcIoRequest> keep;
    IgcIoDeviceFile* dev;
    IgcIoRequest* r;
    {
      IgcIoLock global(gGlobalLock);
      int top = gTopClass.load(std::memory_order_relaxed);
      if (top < 0) return;
      DeviceReqQueList& list = classLists()[top];
      DeviceReqQue* q = list.first();
      dev = q->device_;
      IgcIoLock device(dev->deviceMutex());
      r = q->requests_.first();
      keep.set(r);
      IgcIoLock request(r->mutex());
      {
        IgcIoLock issued(gIssuedLock);
        if (gIssuedCount.load(std::memory_order_relaxed) >= maxIssuedRequests) return;
        registerIssuedLocked(r);
      }
      dequeueLocked(q, top, r);
      if (q->isLinked() && r->priority() == q->priority_) {
        // No request in a queue has more than the queue's priority, so the
        // first one found with as much keeps it (and the list its order).
        std::int32_t highest = 0;
        for (IgcIoRequest& other : q->requests_) {
          if (other.priority() > highest) highest = other.priority();
          if (highest == q->priority_) break;
        }
        if (highest != q->priority_) {
          q->priority_ = highest;
          list.sort();
        }
      }
      if (r->state() == IgcIoRequestState::CancelledQueued) {
        request.unlock();
        r->finish();  // the device receiver takes it out of the table
        r->dropIssueReference();
        continue;
      }
      insertByOffset(dev->inFlight(), r);
      setState(r, IgcIoRequestState::InFlight);
    }
    try {
      dev->startTransfer(r);
      return;
    } catch (IgcException* e) {
      IgcExceptionPtr drop(e);
    } catch (...) {
      IgcPostException(new IgcEx_Unknown(IgcHere));
    }
    dev->endFailedStart(r);
  }
}

void IgcIoDeviceFile::reprioritize(IgcIoRequest* r, std::int32_t priority) {
  IgcIoLock global(gGlobalLock);
  IgcIoLock device(deviceMutex());
  IgcIoLock request(r->mutex());
  std::int32_t old = r->priority();
  setPriorityLocked(r, priority);
  if (r->state() != IgcIoRequestState::Queued) return;
  int oldClass = IgcIoRequest::priorityClass(old);
  dequeueLocked(&queues_[oldClass], oldClass, r);
  enqueueLocked(r);
}

void IgcIoDeviceFile::cancelAll() {
  IgcIoLock global(gGlobalLock);
  IgcIoLock device(deviceMutex());
  for (int c = 0; c < kClassCount; ++c) {
    DeviceReqQue& q = queues_[c];
    if (!q.isLinked()) continue;
    while (IgcIoRequest* r = q.requests_.first()) {
      {
        IgcIoLock request(r->mutex());
        r->unlink();
        r->cancel();
      }
      r->finish();
      r->dropIssueReference();
    }
    q.unlink();
    if (c == gTopClass.load(std::memory_order_relaxed)) lowerTopClass();
  }
  while (IgcIoRequest* r = inFlight().first()) {
    IgcSmartPointer<IgcIoRequest> hold;
    {
      IgcIoLock request(r->mutex());
      r->unlink();
      hold = r;
      r->cancel();
      detachDevice(r);
    }
    r->finish();
  }
}
