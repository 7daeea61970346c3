#pragma once
// An asynchronous read or write of a device. A request is issued to the
// device its file stored in it; it waits in a queue of the device or goes in
// flight at once (at most four transfers are in flight in the process), and
// when it is finished it tells each of its up to three receivers once how it
// ended. A request destroyed before it was finished ends as Aborted.

#include <atomic>
#include <cstdint>

#include "Igc/IgcDq.h"
#include "Igc/IgcMutex.h"
#include "Igc/IgcRefCount2.h"
#include "IgcIo/IgcPayloadHolder_.h"
#include "Platform/PlatCompletionPort.h"

class IgcIoDevice;
class IgcIoDeviceFile;
class IgcIoDeviceFileRec;
class IgcIoReceiver;

enum class IgcIoRequestState : int {
  New = 0,                // built, not issued
  Queued = 1,             // waiting in a device queue
  InFlight = 2,           // handed to the system or to the posted-I/O queue
  Done = 3,               // finished after being in flight
  Aborted = 4,            // finished while queued, destroyed unfinished, or a failed transfer
  NeverIssued = 5,        // finished without ever being issued
  CancelledNew = 6,       // cancelled before issue
  CancelledQueued = 7,    // cancelled while queued
  CancelledInFlight = 8,  // cancelled while in flight
  CancelledFinished = 9,  // cancelled after Done or Aborted
};

enum class IgcIoRequestKind : int { Read = 0, Write = 1, None = 2 };

class IgcIoRequest;
struct IgcIoRequest_d {};
// Ascending sortOffset.
struct IgcIoRequestCmp {
  bool operator()(const IgcIoRequest& a, const IgcIoRequest& b) const noexcept;
};

class IgcIoRequest : public IgcPayloadHolder_,
                     public IgcDqNode<IgcIoRequest, IgcIoRequestCmp, IgcIoRequest_d>,
                     protected Plat::Overlapped {
 public:
  static constexpr int kReceiverSlots = 3;
  // Class 2 with half of the class's range.
  static constexpr std::int32_t kDefaultPriority = 0x28000000;

  // New, default priority, kind None, offsets 0, no receivers, no device, an
  // empty payload, count -1.
  IgcIoRequest() noexcept;
  // An unfinished request is set Aborted and finished first, so that every
  // receiver hears once; then the device reference and the payload go.
  ~IgcIoRequest() override;
  IgcIoRequest(const IgcIoRequest&) = delete;
  IgcIoRequest& operator=(const IgcIoRequest&) = delete;

  // A transfer of this request ended: starts the next waiting request through
  // the device's issueQueued (nothing without a device).
  virtual void completed();
  // Gives the request a buffer of length() bytes (IgcEx_Overflow when its
  // byte size does not fit).
  virtual void payload();

  // The data pointer; a request without one gets its buffer first.
  void* data();

  // Puts the receiver into the first free slot and calls its requestIssued;
  // IgcEx_LogicError "too many receivers for IgcIoRequest" when all three are
  // taken. Issuing takes a slot for the device layer's own receiver.
  void attachReceiver(IgcIoReceiver* receiver);
  IgcIoReceiver* receiver(int slot) const noexcept;

  // Nothing when unchanged; a request with a device is moved by the device's
  // reprioritize, one without stores the value. The class is the top four
  // bits (priority >> 28); values outside 0..0x3FFFFFFF count as the nearest
  // class, 0 or 3.
  void setPriority(std::int32_t priority);
  std::int32_t priority() const noexcept { return priority_.load(std::memory_order_relaxed); }
  // The priority class of a priority, 0 to 3.
  static int priorityClass(std::int32_t priority) noexcept {
    return priority < 0 ? 0 : (priority >> 28) > 3 ? 3 : priority >> 28;
  }

  // New -> CancelledNew, Queued -> CancelledQueued, InFlight ->
  // CancelledInFlight, Done and Aborted -> CancelledFinished; other states
  // stay. Neither dequeues nor finishes.
  void cancel() noexcept;
  // The state becomes Aborted.
  void abort() noexcept;
  // Once: New becomes NeverIssued, Queued Aborted, InFlight Done; the
  // receivers leave their slots and are told, last slot first, requestDone
  // then dispose (exceptions swallowed). Later calls do nothing.
  void finish() noexcept;

  IgcIoRequestState state() const noexcept { return state_.load(std::memory_order_acquire); }
  bool isFinished() const noexcept { return finished_.load(std::memory_order_acquire); }

  IgcIoRequestKind kind() const noexcept { return kind_; }
  void setKind(IgcIoRequestKind kind) noexcept { kind_ = kind; }
  // The file offset of the transfer.
  std::int64_t offset() const noexcept { return Overlapped::offset; }
  void setOffset(std::int64_t offset) noexcept { Overlapped::offset = offset; }
  // The key the device lists order by (signed).
  std::int64_t sortOffset() const noexcept { return sortOffset_; }
  void setSortOffset(std::int64_t offset) noexcept { sortOffset_ = offset; }

  // The device as a new soft reference, read under the request's mutex.
  IgcSoftPointer<IgcIoDevice> device() const;
  // The device as read under the request's mutex, without a reference of its
  // own: the request keeps the memory of every device it had until it is
  // destroyed (cancelAll takes the device away, not its soft reference), so
  // the pointer stays valid while the request lives.
  IgcIoDevice* currentDevice() const noexcept;
  // Stores the device (replacing an older one) under the request's mutex.
  void setDevice(IgcIoDevice* device);

  IgcMutex& mutex() const noexcept { return mutex_; }

  // Strong references taken by issuing and not yet dropped by the end of
  // their transfer.
  int issueCount() const noexcept { return issueCount_.load(std::memory_order_acquire); }
  // The end of a transfer drops the reference its issue took. The request
  // may be gone on return.
  void dropIssueReference() noexcept;

  // The overlapped record of the transfer, and back.
  Plat::Overlapped* overlapped() noexcept { return this; }
  static IgcIoRequest* fromOverlapped(Plat::Overlapped* o) noexcept { return static_cast<IgcIoRequest*>(o); }
  // The outcome the executor recorded for the last overlapped transfer.
  int transferStatus() const noexcept { return Overlapped::status; }
  std::uint32_t transferBytes() const noexcept { return Overlapped::bytes; }

 private:
  friend class IgcIoDevice;
  friend class IgcIoDeviceFile;

  // The caller holds mutex_.
  void setStateLocked(IgcIoRequestState s) noexcept { state_.store(s, std::memory_order_release); }
  void setPriorityLocked(std::int32_t p) noexcept { priority_.store(p, std::memory_order_relaxed); }
  // Fills the first free slot; false when none is free. The caller holds mutex_.
  bool takeSlotLocked(IgcIoReceiver* receiver) noexcept;
  // One strong reference for an issue. The caller holds mutex_.
  void addIssueReference() noexcept;
  // The request has no device from now on. The caller holds mutex_.
  void detachDeviceLocked() noexcept;

  std::atomic<bool> finished_{false};
  std::atomic<IgcIoRequestState> state_{IgcIoRequestState::New};
  std::atomic<std::int32_t> priority_{kDefaultPriority};
  IgcIoRequestKind kind_ = IgcIoRequestKind::None;
  std::int64_t sortOffset_ = 0;
  mutable IgcMutex mutex_{IgcMutexKind::RecursiveAdaptive};
  IgcIoReceiver* receivers_[kReceiverSlots] = {};
  IgcSoftPointer<IgcIoDevice> device_;
  IgcSoftPointer<IgcIoDevice> detachedDevice_;  // taken away by cancelAll, kept until destruction
  std::atomic<int> issueCount_{0};
};

inline bool IgcIoRequestCmp::operator()(const IgcIoRequest& a, const IgcIoRequest& b) const noexcept {
  return a.sortOffset() < b.sortOffset();
}

using IgcIoRequestList = IgcDqNodeRoot<IgcIoRequest, IgcIoRequestCmp, IgcIoRequest_d>;
