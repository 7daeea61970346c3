/*
 * Carries one transfer's state, payload, receivers and device from issue to finish. mutex_ guards
 * the state changes, the receiver slots and the device pointer. cancel() and abort() only mark the
 * state; finish() settles it once and then tells the receivers with the mutex released. Issue
 * references keep the request alive while a transfer is out.
 */
#include "IgcIo/IgcIoRequest.h"

#include "Igc/IgcException.h"
#include "IgcIo/IgcIoDevice.h"
#include "IgcIo/IgcIoReceiver.h"

IgcIoRequest::IgcIoRequest() noexcept : IgcPayloadHolder_(0, nullptr, nullptr, nullptr, 0) {}

IgcIoRequest::~IgcIoRequest() {
  if (!isFinished()) {
    {
      IgcIoLock lock(mutex_);
      // Set before finish(), which would otherwise turn a New request into NeverIssued or an
      // InFlight one into Done.
      setStateLocked(IgcIoRequestState::Aborted);
    }
    finish();
  }
  device_.release();
  detachedDevice_.release();
}

void IgcIoRequest::completed() {
  IgcSoftPointer<IgcIoDevice> d = device();
  // The counted pointer keeps the device alive through this call, which runs without mutex_.
  if (d) d->issueQueued();
}

void IgcIoRequest::payload() {
  IgcSmartPointer<IgcBufBase> buffer = IgcBufBase::create(IgcBufSpec(length(), 8));
  setPayload(0, buffer.get(), nullptr, buffer->rwData(), length());
}

void* IgcIoRequest::data() {
  // The buffer is made on first use, so a request that never touches its data allocates none.
  if (!rawData()) payload();
  return rawData();
}

bool IgcIoRequest::takeSlotLocked(IgcIoReceiver* receiver) noexcept {
  for (IgcIoReceiver*& slot : receivers_) {
    if (!slot) {
      slot = receiver;
      return true;
    }
  }
  return false;
}

void IgcIoRequest::attachReceiver(IgcIoReceiver* receiver) {
  {
    IgcIoLock lock(mutex_);
    if (!takeSlotLocked(receiver)) throw new IgcEx_LogicError(IgcHere, "too many receivers for IgcIoRequest");
  }
  // Called after the mutex is released, so that the receiver may call back into the request.
  receiver->requestIssued(this);
}

IgcIoReceiver* IgcIoRequest::receiver(int slot) const noexcept {
  if (slot < 0 || slot >= kReceiverSlots) return nullptr;
  IgcIoLock lock(mutex_);
  return receivers_[slot];
}

void IgcIoRequest::setPriority(std::int32_t priority) {
  if (priority == this->priority()) return;
  IgcSoftPointer<IgcIoDevice> d = device();
  if (d)
    d->reprioritize(this, priority);
  else
    priority_.store(priority, std::memory_order_relaxed);
}

void IgcIoRequest::cancel() noexcept {
  IgcIoLock lock(mutex_);
  // The new state records how far the request had come. A second cancel falls to the default and
  // changes nothing.
  switch (state()) {
    case IgcIoRequestState::New:
      setStateLocked(IgcIoRequestState::CancelledNew);
      break;
    case IgcIoRequestState::Queued:
      setStateLocked(IgcIoRequestState::CancelledQueued);
      break;
    case IgcIoRequestState::InFlight:
      setStateLocked(IgcIoRequestState::CancelledInFlight);
      break;
    case IgcIoRequestState::Done:
    case IgcIoRequestState::Aborted:
      setStateLocked(IgcIoRequestState::CancelledFinished);
      break;
    default:
      break;
  }
}

void IgcIoRequest::abort() noexcept {
  IgcIoLock lock(mutex_);
  setStateLocked(IgcIoRequestState::Aborted);
}

void IgcIoRequest::finish() noexcept {
  IgcIoReceiver* told[kReceiverSlots];
  {
    IgcIoLock lock(mutex_);
    // Only the first call gets past this test, so receivers are told once even if two threads
    // finish the request together.
    if (finished_.load(std::memory_order_relaxed)) return;
    finished_.store(true, std::memory_order_release);
    switch (state()) {
      case IgcIoRequestState::New:
        setStateLocked(IgcIoRequestState::NeverIssued);
        break;
      case IgcIoRequestState::Queued:
        setStateLocked(IgcIoRequestState::Aborted);
        break;
      case IgcIoRequestState::InFlight:
        setStateLocked(IgcIoRequestState::Done);
        break;
      // Cancelled and aborted states are final already and stay as they are.
      default:
        break;
    }
    for (int i = 0; i < kReceiverSlots; ++i) {
      told[i] = receivers_[i];
      receivers_[i] = nullptr;
    }
  }
  // Works from the copy, highest slot first. Each receiver gets dispose() even if its
  // requestDone() threw, and no exception may leave, since finish() is noexcept.
  for (int i = kReceiverSlots - 1; i >= 0; --i) {
    IgcIoReceiver* r = told[i];
    if (!r) continue;
    try {
      r->requestDone(this);
    } catch (IgcException* e) {
      IgcExceptionPtr drop(e);
    } catch (...) {
    }
    try {
      r->dispose(this);
    } catch (IgcException* e) {
      IgcExceptionPtr drop(e);
    } catch (...) {
    }
  }
}

IgcSoftPointer<IgcIoDevice> IgcIoRequest::device() const {
  IgcIoLock lock(mutex_);
  return device_;
}

// Returns a plain pointer without a reference, unlike device(). It stays usable only while
// something else, such as this request, holds the device.
IgcIoDevice* IgcIoRequest::currentDevice() const noexcept {
  IgcIoLock lock(mutex_);
  return device_.get();
}

void IgcIoRequest::setDevice(IgcIoDevice* device) {
  IgcIoLock lock(mutex_);
  if (device == device_.get()) return;
  // The old device's memory stays with the request, so that a thread still
  // holding its pointer can finish with it.
  if (device_) detachedDevice_ = static_cast<IgcSoftPointer<IgcIoDevice>&&>(device_);
  device_ = device;
}

// The caller must hold mutex_. Only one detached device is kept: a second detach lets go of the
// first.
void IgcIoRequest::detachDeviceLocked() noexcept {
  detachedDevice_ = static_cast<IgcSoftPointer<IgcIoDevice>&&>(device_);
}

void IgcIoRequest::addIssueReference() noexcept {
  addRef();
  issueCount_.fetch_add(1, std::memory_order_acq_rel);
}

void IgcIoRequest::dropIssueReference() noexcept {
  int n = issueCount_.load(std::memory_order_acquire);
  // Never goes below zero. If two threads drop a count of 1, one swaps it to 0 and releases, while
  // the other reloads 0 and does nothing.
  while (n > 0 && !issueCount_.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) {
  }
  if (n > 0) release();
}
