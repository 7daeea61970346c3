#include "Platform/PlatCompletionPort.h"

#include <algorithm>
#include <deque>
#include <new>
#include <vector>

#include "Platform/PlatError.h"
#include "Platform/PlatFile.h"
#include "Platform/PlatMutex.h"
#include "Platform/PlatSync.h"
#include "Platform/PlatThread.h"

namespace Plat {

namespace {

constexpr int kWaitTimeout = 258;

struct Packet {
  std::uint32_t bytes;
  std::uintptr_t key;
  Overlapped* overlapped;
  int error;
};

struct Association {
  CompletionPort* port = nullptr;
  std::uintptr_t key = 0;
};

// Descriptor -> port. Taken before a port's own mutex, never after.
Mutex gTableMutex;
std::vector<Association>* gTable = nullptr;  // process lifetime

Association* findAssociation(int fd) noexcept {
  if (!gTable || fd < 0 || static_cast<std::size_t>(fd) >= gTable->size()) return nullptr;
  Association* a = &(*gTable)[static_cast<std::size_t>(fd)];
  return a->port ? a : nullptr;
}

}  // namespace

class CompletionPort {
 public:
  explicit CompletionPort(int concurrency) noexcept : concurrency_(concurrency) {}

  // Queues a packet; the caller holds mutex_.
  bool pushLocked(const Packet& p) noexcept {
    try {
      packets_.push_back(p);
    } catch (...) {
      return false;
    }
    packetsReady_.notifyOne();
    return true;
  }
  // Queues a packet, retrying while memory is short: a transfer's completion
  // must never be lost.
  void pushAlways(const Packet& p) noexcept {
    for (;;) {
      mutex_.lock();
      bool ok = pushLocked(p);
      mutex_.unlock();
      if (ok) return;
      sleepMs(1);
    }
  }

  // Queues a transfer; the caller holds mutex_.
  void enqueueJobLocked(Overlapped* o) noexcept {
    o->jobNext = nullptr;
    if (jobTail_)
      jobTail_->jobNext = o;
    else
      jobHead_ = o;
    jobTail_ = o;
    jobsReady_.notifyOne();
  }

  static int executorMain(void* arg) {
    static_cast<CompletionPort*>(arg)->runExecutor();
    return 0;
  }

  void runExecutor() noexcept {
    mutex_.lock();
    for (;;) {
      while (!jobHead_ && !stopping_) jobsReady_.wait(mutex_);
      Overlapped* o = jobHead_;
      if (!o) break;  // stopping, and nothing left to run
      jobHead_ = o->jobNext;
      if (!jobHead_) jobTail_ = nullptr;
      o->jobNext = nullptr;
      runningFds_.push_back(o->jobFd);  // reserved at start: cannot throw
      mutex_.unlock();

      int fd = o->jobFd;
      int status = 0;
      std::uint32_t bytes = 0;
      if (o->jobWrite) {
        std::int64_t n = writeFileAt(fd, o->jobData, o->jobLength, o->offset);
        bytes = n > 0 ? static_cast<std::uint32_t>(n) : 0;
        if (n != static_cast<std::int64_t>(o->jobLength)) {
          status = lastError();
          if (status == 0) status = kErrorIoDevice;
        }
      } else {
        std::int64_t n = readFileAt(fd, o->jobData, o->jobLength, o->offset);
        if (n < 0) {
          status = lastError();
          if (status == 0) status = kErrorIoDevice;
        } else {
          bytes = static_cast<std::uint32_t>(n);
          if (n == 0 && o->jobLength > 0) status = kErrorHandleEof;
        }
      }
      o->status = status;
      o->bytes = bytes;
      Packet p{bytes, o->jobKey, o, status};
      // After the push the record belongs to whoever takes the packet.
      pushAlways(p);

      mutex_.lock();
      runningFds_.erase(std::find(runningFds_.begin(), runningFds_.end(), fd));
      --pending_;
      idle_.notifyAll();
    }
    mutex_.unlock();
  }

  // Starts a transfer on this port; the caller holds gTableMutex.
  bool start(int fd, void* data, std::uint32_t length, bool write, std::uintptr_t key, Overlapped* o) noexcept {
    mutex_.lock();
    if (draining_) {
      mutex_.unlock();
      setLastError(kErrorOperationAborted);
      return false;
    }
    try {
      runningFds_.reserve(static_cast<std::size_t>(pending_) + 1);
    } catch (...) {
      mutex_.unlock();
      setLastError(kErrorNotEnoughMemory);
      return false;
    }
    o->jobData = data;
    o->jobLength = length;
    o->jobFd = fd;
    o->jobWrite = write;
    o->jobKey = key;
    o->jobPort = this;
    ++pending_;
    enqueueJobLocked(o);
    mutex_.unlock();
    setLastError(kErrorIoPending);
    return false;
  }

  // Completes the queued transfers of fd with 995 and waits for the running
  // ones. The caller holds gTableMutex.
  void cancelFd(int fd) noexcept {
    std::vector<Overlapped*> cancelled;
    mutex_.lock();
    Overlapped* prev = nullptr;
    for (Overlapped* o = jobHead_; o;) {
      Overlapped* next = o->jobNext;
      if (o->jobFd == fd) {
        if (prev)
          prev->jobNext = next;
        else
          jobHead_ = next;
        if (jobTail_ == o) jobTail_ = prev;
        o->jobNext = nullptr;
        o->status = kErrorOperationAborted;
        o->bytes = 0;
        --pending_;
        if (!pushLocked(Packet{0, o->jobKey, o, kErrorOperationAborted})) {
          // No room for the packet now: post it after leaving the lock.
          try {
            cancelled.push_back(o);
          } catch (...) {
          }
        }
      } else {
        prev = o;
      }
      o = next;
    }
    while (std::find(runningFds_.begin(), runningFds_.end(), fd) != runningFds_.end()) idle_.wait(mutex_);
    idle_.notifyAll();
    mutex_.unlock();
    for (Overlapped* o : cancelled) pushAlways(Packet{0, o->jobKey, o, kErrorOperationAborted});
  }

  void drain() noexcept {
    mutex_.lock();
    draining_ = true;
    while (pending_ > 0) idle_.wait(mutex_);
    mutex_.unlock();
  }

  void stopExecutors() noexcept {
    mutex_.lock();
    draining_ = true;
    stopping_ = true;
    jobsReady_.notifyAll();
    mutex_.unlock();
    for (Thread* t : executors_) joinThread(t);
    executors_.clear();
  }

  bool get(std::uint32_t* bytes, std::uintptr_t* key, Overlapped** overlapped, unsigned ms) noexcept {
    mutex_.lock();
    if (ms == WaitForever) {
      while (packets_.empty()) packetsReady_.wait(mutex_);
    } else {
      timespec deadline = monotonicDeadlineMs(ms);
      while (packets_.empty())
        if (!packetsReady_.waitUntil(mutex_, deadline)) break;
      if (packets_.empty()) {
        mutex_.unlock();
        *bytes = 0;
        *key = 0;
        *overlapped = nullptr;
        setLastError(kWaitTimeout);
        return false;
      }
    }
    Packet p = packets_.front();
    packets_.pop_front();
    mutex_.unlock();
    *bytes = p.bytes;
    *key = p.key;
    *overlapped = p.overlapped;
    if (p.error != 0) {
      setLastError(p.error);
      return false;
    }
    return true;
  }

  int pending() noexcept {
    mutex_.lock();
    int n = pending_;
    mutex_.unlock();
    return n;
  }

  const int concurrency_;
  std::vector<Thread*> executors_;

 private:
  Mutex mutex_;
  CondVar packetsReady_;
  CondVar jobsReady_;
  CondVar idle_;
  std::deque<Packet> packets_;
  Overlapped* jobHead_ = nullptr;
  Overlapped* jobTail_ = nullptr;
  std::vector<int> runningFds_;
  int pending_ = 0;  // queued or running
  bool draining_ = false;
  bool stopping_ = false;
};

CompletionPort* createCompletionPort(int concurrency, int executorThreads) noexcept {
  if (executorThreads < 1) executorThreads = 1;
  CompletionPort* port = new (std::nothrow) CompletionPort(concurrency);
  if (!port) {
    setLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  try {
    port->executors_.reserve(static_cast<std::size_t>(executorThreads));
  } catch (...) {
    delete port;
    setLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  for (int i = 0; i < executorThreads; ++i) {
    Thread* t = nullptr;
    unsigned id = 0;
    int rc = createThreadGated(&CompletionPort::executorMain, port, &t, &id);
    if (rc != 0) {
      port->stopExecutors();
      delete port;
      captureErrno(rc);
      return nullptr;
    }
    port->executors_.push_back(t);
    releaseThread(t);
  }
  return port;
}

void closeCompletionPort(CompletionPort* port) noexcept {
  if (!port) return;
  gTableMutex.lock();
  if (gTable)
    for (Association& a : *gTable)
      if (a.port == port) a = Association{};
  gTableMutex.unlock();
  port->stopExecutors();
  delete port;
}

void drainCompletionPort(CompletionPort* port) noexcept {
  if (port) port->drain();
}

int completionPortConcurrency(const CompletionPort* port) noexcept { return port ? port->concurrency_ : 0; }

int completionPortExecutorThreads(const CompletionPort* port) noexcept {
  return port ? static_cast<int>(port->executors_.size()) : 0;
}

int completionPortPendingTransfers(CompletionPort* port) noexcept { return port ? port->pending() : 0; }

bool associateWithPort(CompletionPort* port, int fd, std::uintptr_t key) noexcept {
  if (!port || fd < 0) {
    setLastError(kErrorInvalidHandle);
    return false;
  }
  gTableMutex.lock();
  bool ok = true;
  try {
    if (!gTable) gTable = new std::vector<Association>();
    if (static_cast<std::size_t>(fd) >= gTable->size()) gTable->resize(static_cast<std::size_t>(fd) + 1);
    (*gTable)[static_cast<std::size_t>(fd)] = Association{port, key};
  } catch (...) {
    ok = false;
  }
  gTableMutex.unlock();
  if (!ok) setLastError(kErrorNotEnoughMemory);
  return ok;
}

void dissociateFromPort(int fd) noexcept {
  gTableMutex.lock();
  if (Association* a = findAssociation(fd)) {
    CompletionPort* port = a->port;
    *a = Association{};
    port->cancelFd(fd);
  }
  gTableMutex.unlock();
}

bool postCompletion(CompletionPort* port, std::uint32_t bytes, std::uintptr_t key, Overlapped* overlapped,
                    int error) noexcept {
  if (!port) {
    setLastError(kErrorInvalidHandle);
    return false;
  }
  port->pushAlways(Packet{bytes, key, overlapped, error});
  return true;
}

bool getCompletion(CompletionPort* port, std::uint32_t* bytes, std::uintptr_t* key, Overlapped** overlapped,
                   unsigned ms) noexcept {
  if (!port) {
    *overlapped = nullptr;
    setLastError(kErrorInvalidHandle);
    return false;
  }
  return port->get(bytes, key, overlapped, ms);
}

namespace {

bool startTransfer(int fd, void* data, std::uint32_t length, bool write, Overlapped* o) noexcept {
  gTableMutex.lock();
  Association* a = findAssociation(fd);
  if (!a) {
    gTableMutex.unlock();
    setLastError(kErrorInvalidHandle);
    return false;
  }
  bool result = a->port->start(fd, data, length, write, a->key, o);
  int err = lastError();
  gTableMutex.unlock();
  setLastError(err);
  return result;
}

}  // namespace

bool readFileOverlapped(int fd, void* data, std::uint32_t length, Overlapped* overlapped) noexcept {
  return startTransfer(fd, data, length, false, overlapped);
}

bool writeFileOverlapped(int fd, const void* data, std::uint32_t length, Overlapped* overlapped) noexcept {
  return startTransfer(fd, const_cast<void*>(data), length, true, overlapped);
}

}  // namespace Plat
