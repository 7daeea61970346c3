#pragma once
// A file as a device: four queues of waiting requests, one per priority
// class, and the process-wide scheduling of transfers. At most
// maxIssuedRequests (4) transfers are in flight in the whole process; a
// request issued beyond that waits in the queue of its device and class.
// Whenever a transfer ends, the best waiting request of all devices starts:
// the highest class with a waiting queue, in it the queue of highest
// priority, in that queue the lowest offset (the latest of equal offsets).
//
// Locks, always in this order: "IgcIoDeviceFile  DeviceLockGlobal" (the class
// lists and topClass), the device's mutex (its queues and inFlight list), the
// request's mutex, "IgcIoDeviceFile  IssuedRequestsLock" (the table of
// requests in flight). No lock is held while a transfer starts.

#include <cstdint>

#include "Igc/IgcDq.h"
#include "IgcIo/IgcIoDevice.h"

class IgcIoDeviceFile;
class DeviceReqQue;
struct DeviceReqQue_d {};
// Descending priority.
struct DeviceReqQueCmp {
  bool operator()(const DeviceReqQue& a, const DeviceReqQue& b) const noexcept;
};

// The waiting requests of one device in one priority class. Listed in the
// class list of its class while it holds requests.
class DeviceReqQue : public IgcDqNode<DeviceReqQue, DeviceReqQueCmp, DeviceReqQue_d> {
 public:
  DeviceReqQue() noexcept = default;

  IgcIoDeviceFile* device() const noexcept { return device_; }
  // Under the device's mutex.
  IgcIoRequestList& requests() noexcept { return requests_; }
  // The key of the class list, under the global lock.
  std::int32_t priority() const noexcept { return priority_; }

 private:
  friend class IgcIoDeviceFile;

  IgcIoDeviceFile* device_ = nullptr;
  IgcIoRequestList requests_;
  std::int32_t priority_ = 0;
};

inline bool DeviceReqQueCmp::operator()(const DeviceReqQue& a, const DeviceReqQue& b) const noexcept {
  return a.priority() > b.priority();
}

using DeviceReqQueList = IgcDqNodeRoot<DeviceReqQue, DeviceReqQueCmp, DeviceReqQue_d>;

class IgcIoDeviceFile : public IgcIoDevice {
 public:
  static constexpr int kClassCount = 4;
  static constexpr int maxIssuedRequests = 4;

  IgcIoDeviceFile() noexcept;
  ~IgcIoDeviceFile() override;

  // [1] Nothing for a bare device file.
  void becomeZombie() override {}
  void reprioritize(IgcIoRequest* request, std::int32_t priority) override;
  // Attaches the device layer's receiver (a request with three receivers
  // raises IgcEx_LogicError "too many receivers for IgcIoRequest" and is left
  // as it was); a CancelledNew request is left alone. Otherwise takes an
  // issue reference and either puts the request in flight and starts it, or
  // queues it. A start that fails finishes the request as Aborted at once,
  // so that every receiver hears, whoever attached it; a failure with
  // IgcIoEx_ReadFailure or IgcIoEx_ReadFileModifiedWhileClosed then reaches
  // the caller, any other is dropped.
  void issue(IgcIoRequest* request) override;
  void issueQueued() override { startQueued(); }

  // The synchronous transfers that the posted-I/O threads run for this
  // device's requests (a file's read and write); failures throw.
  virtual void read(void* data, int length, std::int64_t offset) = 0;
  virtual void write(const void* data, int length, std::int64_t offset) = 0;

  // Finishes every waiting request of this device as CancelledQueued and
  // every request in flight as CancelledInFlight (those lose their device:
  // their transfer still ends later, on a thread that finds no device).
  void cancelAll();

  // The process-wide issueQueued: starts waiting requests while fewer than
  // maxIssuedRequests are in flight. A waiting request found cancelled is
  // finished as CancelledQueued without a transfer; a start that fails
  // finishes its request as Aborted. Either way the loop goes on with the
  // next one; it returns after one start.
  static void startQueued();

  // Diagnostics.
  static int issuedCount() noexcept;
  static int topClass() noexcept;
  DeviceReqQue& queue(int cls) noexcept { return queues_[cls]; }

 private:
  friend class IgcIoDeviceFileRec;

  // Inserts the request into its class's queue and lists the queue; the
  // caller holds the global lock, the device's and the request's mutex.
  void enqueueLocked(IgcIoRequest* r);
  // Takes the request out of queue q (of class cls); unlists q when empty.
  // The caller holds the global lock and the device's mutex.
  static void dequeueLocked(DeviceReqQue* q, int cls, IgcIoRequest* r);
  // The request's failed start: out of the table and inFlight.
  void unissueLocked(IgcIoRequest* r);
  // Ends a request whose start failed: out of the table and inFlight,
  // finished as Aborted, its issue references dropped. Takes the locks.
  void endFailedStart(IgcIoRequest* r) noexcept;

  DeviceReqQue queues_[kClassCount];
};
