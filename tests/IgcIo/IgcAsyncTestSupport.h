/*
 * Gives the asynchronous I/O tests their two ends: a listener that counts what a request tells it,
 * and devices that either hold transfers until the test ends them or run them on a real
 * descriptor. A test makes a request, attaches a Receiver, issues it through a device and blocks
 * in waitDone() until dispose has run. With RecordingDevice nothing ends before complete() plays
 * the I/O thread; with FdDevice the road reported by IgcIsWinNT() decides how the transfer is
 * carried. Calls may come from other threads, so recorded state sits behind a mutex or in an
 * atomic.
 */
#pragma once
// Test doubles of the asynchronous I/O tests: receivers that record what
// they are told, a device that only records the transfers it is asked to
// start, and a device over a real descriptor that takes either I/O road.

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcMisc.h"
#include "IgcIo/IgcIoDeviceFile.h"
#include "IgcIo/IgcIoException.h"
#include "IgcIo/IgcIoNt.h"
#include "IgcIo/IgcIoPost.h"
#include "IgcIo/IgcIoReceiver.h"
#include "Platform/PlatCompletionPort.h"
#include "Platform/PlatError.h"
#include "Platform/PlatFile.h"

namespace iotest {

// Records every call; waits for the end.
class Receiver : public IgcIoReceiver {
 public:
  // order is borrowed and must outlive the receiver. Several receivers may share one vector, with
  // different tags to show who was told first, but each locks only its own mutex, so their
  // requestDone calls must not overlap.
  explicit Receiver(std::vector<int>* order = nullptr, int tag = 0, bool throws = false)
      : order_(order), tag_(tag), throws_(throws) {}

  void requestIssued(IgcIoRequest*) override {
    std::lock_guard<std::mutex> lock(m_);
    ++issued_;
  }
  void requestDone(IgcIoRequest* r) override {
    {
      std::lock_guard<std::mutex> lock(m_);
      ++done_;
      state_ = r->state();
      if (order_) order_->push_back(tag_);
    }
    // Thrown after the lock is released and the counts are kept, so a receiver that throws still
    // shows the call in done() and state().
    if (throws_) throw new IgcEx_LogicError(IgcHere, "receiver failure");
  }
  void dispose(IgcIoRequest*) override {
    std::lock_guard<std::mutex> lock(m_);
    ++disposed_;
    // Notified with the lock held: a waiter can leave waitDone(), and destroy a receiver on its
    // stack, only after this call has returned.
    cv_.notify_all();
  }

  // Waits until dispose ran (it follows requestDone).
  IgcIoRequestState waitDone() {
    std::unique_lock<std::mutex> lock(m_);
    // The count is tested, not the signal, so a dispose that ran before the wait began is not
    // missed.
    cv_.wait(lock, [&] { return disposed_ > 0; });
    return state_;
  }
  int issued() {
    std::lock_guard<std::mutex> lock(m_);
    return issued_;
  }
  int done() {
    std::lock_guard<std::mutex> lock(m_);
    return done_;
  }
  int disposed() {
    std::lock_guard<std::mutex> lock(m_);
    return disposed_;
  }
  IgcIoRequestState state() {
    std::lock_guard<std::mutex> lock(m_);
    return state_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<int>* order_;
  int tag_;
  bool throws_;
  int issued_ = 0;
  int done_ = 0;
  int disposed_ = 0;
  IgcIoRequestState state_ = IgcIoRequestState::New;
};

using RequestPtr = IgcSmartPointer<IgcIoRequest>;

// The result holds the test's own reference. Device and kind stay unset here; the issuing helpers
// of the devices fill them in.
inline RequestPtr newRequest(std::int64_t offset, int length, std::int32_t priority = IgcIoRequest::kDefaultPriority) {
  RequestPtr r(new IgcIoRequest());
  r->setOffset(offset);
  r->setLength(length);
  r->setPriority(priority);
  return r;
}

// A device that records the transfers it is asked to start; the test ends
// them with complete(). failStarts makes the next starts throw.
class RecordingDevice : public IgcIoDeviceFile {
 public:
  static IgcSmartPointer<RecordingDevice> create() { return IgcSmartPointer<RecordingDevice>(new RecordingDevice()); }

  int handle() override { return -1; }
  void startTransfer(IgcIoRequest* r) override {
    std::lock_guard<std::mutex> lock(m_);
    // A failing start throws before the request is recorded. After failNextStarts(2, true) two
    // starts throw read failures and the third is the first to appear in started().
    if (failStarts_ > 0) {
      --failStarts_;
      if (failWithRead_) throw new IgcIoEx_ReadFailure("recorded", IgcHere);
      throw new IgcIoEx_WriteFailure("recorded", IgcHere);
    }
    started_.push_back(r);
    cv_.notify_all();
  }
  void completed(IgcIoRequest* r, int bytes) override {
    // A count other than the full length leaves the request unfinished and is reported as a read
    // failure, whatever the request's kind.
    if (bytes != r->length()) throw new IgcIoEx_ReadFailure("recorded", IgcHere);
    r->finish();
  }
  void read(void*, int, std::int64_t) override {}
  void write(const void*, int, std::int64_t) override {}
  void closedNotification(IgcIoRequest*) override { closed_.fetch_add(1); }

  void issueRead(IgcIoRequest* r) {
    // Device, kind and sort offset must be in place before issue() sees the request.
    r->setDevice(this);
    r->setKind(IgcIoRequestKind::Read);
    r->setSortOffset(r->offset());
    issue(r);
  }
  void failNextStarts(int n, bool asRead) {
    std::lock_guard<std::mutex> lock(m_);
    failStarts_ = n;
    failWithRead_ = asRead;
  }
  std::vector<IgcIoRequest*> started() {
    // Returns a copy, so a test can walk it and complete requests while further starts are being
    // recorded.
    std::lock_guard<std::mutex> lock(m_);
    return started_;
  }
  IgcIoRequest* startedAt(std::size_t i) {
    std::lock_guard<std::mutex> lock(m_);
    return i < started_.size() ? started_[i] : nullptr;
  }
  int closedNotifications() const { return closed_.load(); }
  // Waits until n transfers were started.
  void waitStarted(std::size_t n) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return started_.size() >= n; });
  }

 private:
  RecordingDevice() = default;
  std::atomic<int> closed_{0};
  std::mutex m_;
  std::condition_variable cv_;
  // Plain pointers that keep nothing alive: the test must hold its requests for as long as it uses
  // this list.
  std::vector<IgcIoRequest*> started_;
  int failStarts_ = 0;
  bool failWithRead_ = false;
};

// Ends a transfer the way the I/O threads do.
inline void complete(IgcIoRequest* r, int bytes) {
  IgcSoftPointer<IgcIoDevice> d = r->device();
  if (d) {
    // Device lock first, then request lock. Both end with this block, so endTransfer is entered
    // with neither held by this function.
    IgcMutexLock a(d->deviceMutex());
    IgcMutexLock b(r->mutex());
    r->unlink();
  }
  IgcIoDevice::endTransfer(r, d.get(), bytes, false);
}

// A device over a descriptor: overlapped transfers through the file port on
// the completion-port road, posted entries on the other road.
class FdDevice : public IgcIoDeviceFile {
 public:
  static IgcSmartPointer<FdDevice> create(int fd) { return IgcSmartPointer<FdDevice>(new FdDevice(fd)); }
  ~FdDevice() override {
    // Goes by what the constructor did and does not ask for the road again, which a test may have
    // switched since. The descriptor stays open, as it belongs to whoever passed it in.
    if (associated_) Plat::dissociateFromPort(fd_);
  }

  int handle() override { return fd_; }
  void startTransfer(IgcIoRequest* r) override {
    starts_.fetch_add(1);
    if (!IgcIsWinNT()) {
      // The device keeps no pointer to the entry; the start is over once it is constructed, and
      // the transfer comes later.
      new IgcIoPost(r, this);
      return;
    }
    bool write = r->kind() == IgcIoRequestKind::Write;
    void* data = r->data();
    bool ok = write ? Plat::writeFileOverlapped(fd_, data, static_cast<std::uint32_t>(r->length()), r->overlapped())
                    : Plat::readFileOverlapped(fd_, data, static_cast<std::uint32_t>(r->length()), r->overlapped());
    // A false result with the pending code is a normal overlapped start. Any other code means that
    // the transfer did not begin; it is wrapped as the cause of a failure that matches the
    // direction.
    if (!ok && Plat::lastError() != Plat::kErrorIoPending) {
      IgcException* cause = new IgcEx_System(IgcSysErrno::last(), IgcHere);
      if (write) throw new IgcIoEx_WriteFailure("fd", IgcHere, cause);
      throw new IgcIoEx_ReadFailure("fd", IgcHere, cause);
    }
  }
  void completed(IgcIoRequest* r, int bytes) override {
    if (bytes != r->length()) throw new IgcIoEx_ReadFailure("fd", IgcHere);
    r->finish();
  }
  void read(void* data, int length, std::int64_t offset) override {
    std::int64_t n = Plat::readFileAt(fd_, data, static_cast<std::uint64_t>(length), offset);
    // An error result and a short count both differ from length, so one comparison catches the
    // two.
    if (n != length) throw new IgcIoEx_ReadFailure("fd", IgcHere);
  }
  void write(const void* data, int length, std::int64_t offset) override {
    std::int64_t n = Plat::writeFileAt(fd_, data, static_cast<std::uint64_t>(length), offset);
    if (n != length) throw new IgcIoEx_WriteFailure("fd", IgcHere);
  }

  void issueAs(IgcIoRequest* r, IgcIoRequestKind kind) {
    r->setDevice(this);
    r->setKind(kind);
    r->setSortOffset(r->offset());
    issue(r);
  }
  int starts() const { return starts_.load(); }

 protected:
  explicit FdDevice(int fd) : fd_(fd) {
    // The road is read once, here. A test must choose it before it creates the device, or the
    // descriptor lacks the port that startTransfer relies on.
    if (IgcIsWinNT()) {
      IgcIoNt_Associate(IgcIoNt_FilePort(), fd);
      associated_ = true;
    }
  }

 private:
  int fd_;
  bool associated_ = false;
  std::atomic<int> starts_{0};
};

// A temporary file that is removed with the object.
class TempFile {
 public:
  TempFile() {
    fd_ = Plat::createTempFile(nullptr, "iot", &path_);
    // Without a file no test could go on, and a constructor has no result to report with.
    if (fd_ < 0) std::abort();
  }
  ~TempFile() {
    Plat::closeFile(fd_);
    Plat::deleteFile(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

// Threads of this process now.
// Drains "Ex Queue", counting the exceptions of type E.
template <class E>
int drainExceptions() {
  // Empties the queue whatever it holds: exceptions of other types are dropped uncounted, and
  // types derived from E count as E. With one read failure and one close failure queued, asking
  // for read failures gives 1 and leaves nothing.
  int n = 0;
  while (!IgcExceptionQueueEmpty()) {
    IgcSmartPointer<IgcException> e = IgcPopException();
    if (dynamic_cast<E*>(e.get())) ++n;
  }
  return n;
}

}  // namespace iotest
