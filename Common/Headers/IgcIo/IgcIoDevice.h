#pragma once
// A device that takes asynchronous requests: its mutex and the list of its
// requests in flight, ordered by offset. The files are the devices
// (IgcIoDeviceFile and IgcFileRaw). Requests hold soft references on their
// device, so its memory outlives every request that names it.

#include <cstdint>

#include "Igc/IgcMutex.h"
#include "Igc/IgcRefCount2.h"
#include "IgcIo/IgcIoRequest.h"
#include "Platform/PlatLockBriefly.h"

// Scope lock of the device layer's mutexes. They are held for a few list
// operations at a time by many I/O threads, so a short spin of try-locks
// comes first: a waiter seldom sleeps and needs no wake-up.
class IgcIoLock {
 public:
  explicit IgcIoLock(IgcMutex& m, bool lockNow = true) noexcept : m_(&m), held_(false) {
    if (lockNow) lock();
  }
  ~IgcIoLock() {
    if (held_) m_->unlock();
  }
  IgcIoLock(const IgcIoLock&) = delete;
  IgcIoLock& operator=(const IgcIoLock&) = delete;

  void lock() noexcept {
    Plat::lockBriefly<kPauses, kMaxDelay>(*m_);
    held_ = true;
  }
  void unlock() noexcept {
    held_ = false;
    m_->unlock();
  }
  // The holders are running I/O threads that keep a lock for a few list
  // operations, but five threads or more pass through the process-wide ones
  // for every transfer: a waiter spins far longer than on a brief lock before
  // it sleeps, since a sleeping I/O thread leaves its transfer's place idle
  // until it is woken. The pause between two tries stays short, so that a
  // waiter takes the lock soon after its release: a posted-I/O thread holds a
  // device's mutex through a whole transfer, and the next one waits for it.
  static constexpr int kPauses = 8192;
  static constexpr int kMaxDelay = 4;

 private:
  IgcMutex* m_;
  bool held_;
};

class IgcIoDevice : public IgcRefCount2 {
 public:
  IgcIoDevice() noexcept;
  ~IgcIoDevice() override;

  // [1] becomeZombie: pure here.
  // [2] lastRefReleased: the IgcRefCount2 default.
  // [3] The descriptor behind the device (-1 when none is open).
  virtual int handle() = 0;
  // [4] Moves a request to the place of its new priority.
  virtual void reprioritize(IgcIoRequest* request, std::int32_t priority) = 0;
  // [5] Starts the request at once or queues it.
  virtual void issue(IgcIoRequest* request) = 0;
  // [6] Hands the transfer to the system (or to the posted-I/O queue). Runs
  // with none of the device layer's locks held; a start that fails throws.
  virtual void startTransfer(IgcIoRequest* request) = 0;
  // [7] Starts the best waiting request of the process.
  virtual void issueQueued() = 0;
  // [8] A transfer ended with the given byte count: finishes the request, or
  // throws when the count is not the request's length.
  virtual void completed(IgcIoRequest* request, int bytes) = 0;
  // [9] The transfer ended because its connection closed: nothing here.
  virtual void closedNotification(IgcIoRequest* request);

  // The device's mutex ("(unknown)"): after the global device lock, before
  // the requests' mutexes.
  IgcMutex& deviceMutex() noexcept { return mutex_; }
  // The requests in flight, under deviceMutex().
  IgcIoRequestList& inFlight() noexcept { return inFlight_; }

  // The end of one transfer of request on device, as the completion-port and
  // posted-I/O threads run it after taking the request out of inFlight():
  // the device's completed with the byte count, then (when the request is
  // still not finished: a short or failed transfer) the request aborted and
  // finished, then the request's completed, then closedNotification when
  // closed. Exceptions are posted to "Ex Queue" (a foreign one as
  // IgcEx_Unknown). Without a device only the request's completed runs,
  // followed by the process-wide issueQueued (the slot of a request cancelled
  // in flight was freed when it was cancelled). The issue reference is
  // dropped last: the request may be gone on return.
  static void endTransfer(IgcIoRequest* request, IgcIoDevice* device, int bytes, bool closed) noexcept;

 protected:
  // The device layer's state changes; see IgcIoRequest.
  static void setState(IgcIoRequest* r, IgcIoRequestState s) noexcept { r->setStateLocked(s); }
  static void setPriorityLocked(IgcIoRequest* r, std::int32_t p) noexcept { r->setPriorityLocked(p); }
  static bool takeSlot(IgcIoRequest* r, IgcIoReceiver* receiver) noexcept { return r->takeSlotLocked(receiver); }
  static void addIssueReference(IgcIoRequest* r) noexcept { r->addIssueReference(); }
  static void detachDevice(IgcIoRequest* r) noexcept { r->detachDeviceLocked(); }

 private:
  IgcMutex mutex_{IgcMutexKind::RecursiveAdaptive};
  IgcIoRequestList inFlight_;
};
