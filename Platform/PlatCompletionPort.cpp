#include "Platform/PlatCompletionPort.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <new>
#include <vector>

#include "Platform/PlatError.h"
#include "Platform/PlatFile.h"
#include "Platform/PlatLockBriefly.h"
#include "Platform/PlatMutex.h"
#include "Platform/PlatSync.h"
#include "Platform/PlatThread.h"

namespace Plat {

namespace {

using Plat::cpuRelax;
using Plat::lockBriefly;

constexpr int kWaitTimeout = 258;

// A waiting thread spins this long for an item before it sleeps, so that an
// item handed over soon after needs no wake-up. At most a few threads of a
// queue spin at a time: every executor thread, and as many of the threads
// that take packets as there can be transfers in flight.
constexpr auto kSpinTime = std::chrono::microseconds(50);

// A first-in first-out queue of items handed to waiting threads, with its own
// mutex. A push wakes a sleeping waiter only when no waiter spins; a waiter
// that stops spinning always looks at the queue under the mutex before it
// sleeps, and one that takes an item passes the wake-up on while items and
// sleepers remain.
template <class T>
class Handoff {
 public:
  explicit Handoff(int maxSpinners) noexcept : maxSpinners_(maxSpinners) {}

  Mutex mutex;

  // The caller holds mutex and, when *wake is set, calls wake() after leaving
  // it (a waiter woken inside would only wait for the mutex).
  bool pushLocked(const T& item, bool* wake) noexcept {
    try {
      items_.push_back(item);
    } catch (...) {
      return false;
    }
    count_.fetch_add(1, std::memory_order_release);
    *wake = sleepers_ > 0 && spinners_.load(std::memory_order_acquire) == 0;
    return true;
  }
  void wake() noexcept { ready_.notifyOne(); }
  // Wakes every waiter (to see a changed stop condition). The caller holds mutex.
  void wakeAllLocked() noexcept { ready_.notifyAll(); }

  // Takes the oldest item, waiting at most ms milliseconds (WaitForever: no
  // time-out) or until stop() (read under mutex) is true; false without an
  // item. taken(item) runs under mutex with the item taken. Returns with
  // mutex not held.
  template <class Stop, class Taken>
  bool pop(T* out, unsigned ms, Stop stop, Taken taken) noexcept {
    auto start = std::chrono::steady_clock::now();
    auto spinUntil = start + kSpinTime;
    if (ms != WaitForever) spinUntil = std::min(spinUntil, start + std::chrono::milliseconds(ms));
    bool locked = false;
    if (spinners_.fetch_add(1, std::memory_order_acq_rel) < maxSpinners_) {
      for (int i = 0;; ++i) {
        if (count_.load(std::memory_order_acquire) > 0 && mutex.tryLock()) {
          if (count_.load(std::memory_order_relaxed) > 0 && !held_.load(std::memory_order_relaxed)) {
            locked = true;
            break;
          }
          mutex.unlock();
        }
        cpuRelax();
        if ((i & 63) == 63 && std::chrono::steady_clock::now() >= spinUntil) break;
      }
    }
    spinners_.fetch_sub(1, std::memory_order_acq_rel);

    if (!locked) lockBriefly(mutex);
    if (ms == WaitForever) {
      while ((items_.empty() || held_.load(std::memory_order_relaxed)) && !stop()) {
        ++sleepers_;
        ready_.wait(mutex);
        --sleepers_;
      }
    } else {
      timespec deadline = monotonicDeadlineMs(ms);
      while (items_.empty() && !stop()) {
        ++sleepers_;
        bool woken = ready_.waitUntil(mutex, deadline);
        --sleepers_;
        if (!woken) break;
      }
    }
    if (items_.empty()) {
      mutex.unlock();
      return false;
    }
    *out = items_.front();
    items_.pop_front();
    count_.fetch_sub(1, std::memory_order_release);
    taken(*out);
    bool more = !items_.empty() && sleepers_ > 0;
    mutex.unlock();
    if (more) ready_.notifyOne();
    return true;
  }

  // While held, waiters without a time-out take no item (a test hook). The
  // caller holds mutex.
  void setHeldLocked(bool held) noexcept {
    held_.store(held, std::memory_order_relaxed);
    if (!held) ready_.notifyAll();
  }

  // Removes the items for which take(item) is true; the caller holds mutex.
  template <class Take>
  void removeLocked(Take take) noexcept {
    auto end = std::remove_if(items_.begin(), items_.end(), take);
    count_.fetch_sub(static_cast<int>(items_.end() - end), std::memory_order_release);
    items_.erase(end, items_.end());
  }

 private:
  const int maxSpinners_;
  std::deque<T> items_;
  std::atomic<int> count_{0};
  std::atomic<int> spinners_{0};
  std::atomic<bool> held_{false};  // changed under mutex
  int sleepers_ = 0;  // under mutex
  CondVar ready_;
};

constexpr int kPacketSpinners = 4;

struct Packet {
  std::uint32_t bytes;
  std::uintptr_t key;
  Overlapped* overlapped;
  int error;
};

// The record of a descriptor in a short list of them, and its removal (the
// last record takes its place).
template <class T>
T* findFd(std::vector<T>& records, int fd) noexcept {
  for (T& r : records)
    if (r.fd == fd) return &r;
  return nullptr;
}
template <class T>
void eraseUnordered(std::vector<T>& records, T* r) noexcept {
  *r = records.back();
  records.pop_back();
}

struct Association {
  CompletionPort* port = nullptr;
  std::uintptr_t key = 0;
};

// Descriptor -> port. Taken before a port's own mutexes, never after.
AdaptiveLock gTableMutex;
std::vector<Association>* gTable = nullptr;  // process lifetime

Association* findAssociation(int fd) noexcept {
  if (!gTable || fd < 0 || static_cast<std::size_t>(fd) >= gTable->size()) return nullptr;
  Association* a = &(*gTable)[static_cast<std::size_t>(fd)];
  return a->port ? a : nullptr;
}

}  // namespace

class CompletionPort {
 public:
  CompletionPort(int concurrency, int executorThreads) noexcept
      : concurrency_(concurrency),
        executorCount_(executorThreads),
        packets_(kPacketSpinners),
        jobs_(executorThreads) {}

  // Queues a packet, retrying while memory is short: a transfer's completion
  // must never be lost.
  void post(const Packet& p) noexcept {
    for (;;) {
      bool wake = false;
      lockBriefly(packets_.mutex);
      bool ok = packets_.pushLocked(p, &wake);
      packets_.mutex.unlock();
      if (wake) packets_.wake();
      if (ok) return;
      sleepMs(1);
    }
  }

  bool get(std::uint32_t* bytes, std::uintptr_t* key, Overlapped** overlapped, unsigned ms) noexcept {
    Packet p;
    if (!packets_.pop(
            &p, ms, [] { return false; }, [](const Packet&) {})) {
      *bytes = 0;
      *key = 0;
      *overlapped = nullptr;
      setLastError(kWaitTimeout);
      return false;
    }
    *bytes = p.bytes;
    *key = p.key;
    *overlapped = p.overlapped;
    if (p.error != 0) {
      setLastError(p.error);
      return false;
    }
    return true;
  }

  static int executorMain(void* arg) {
    static_cast<CompletionPort*>(arg)->runExecutor();
    return 0;
  }

  void runExecutor() noexcept {
    tSlot = &slots_[static_cast<std::size_t>(nextSlot_.fetch_add(1, std::memory_order_relaxed))];
    for (;;) {
      Overlapped* o = nullptr;
      // Listed as running in the same hold of the mutex that takes it, so
      // that cancelFd sees every transfer of its descriptor.
      if (!jobs_.pop(
              &o, WaitForever, [this] { return stopping_; },
              [this](Overlapped* job) {
                if (job->jobRan) return;  // only its completion is left
                tSlot->runningFd.store(job->jobFd, std::memory_order_seq_cst);
                if (job->jobWrite)
                  if (Writer* w = findWriter(job->jobFd)) w->active = true;
              }))
        return;  // stopping, nothing left
      if (o->jobRan) {
        deliverWrites(o->jobFd);
        continue;
      }
      // The writes of one descriptor run one after the other on this thread.
      while (o) o = runOne(o);
    }
  }

  // Runs one transfer and delivers its completion; returns the next write
  // of the same descriptor when one waits (already listed as running).
  Overlapped* runOne(Overlapped* o) noexcept {
    int fd = o->jobFd;
    bool write = o->jobWrite;
    int status = 0;
    std::uint32_t bytes = 0;
    if (write) {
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
    if (write && handler_) return endWrite(o);
    Packet packet{bytes, o->jobKey, o, status};

    // The descriptor is free before the completion is delivered: a handler
    // may start transfers or close descriptors, and a close waits only for
    // the transfers that run.
    stopRunning();

    // After this the record belongs to whoever takes the completion.
    if (handler_) {
      // After a read, a read that the handler starts is kept for this thread
      // (parked): it runs next here, with no hand-off to another executor.
      if (!write) tHandling = this;
      handler_(handlerContext_, packet.bytes, packet.key, packet.overlapped, packet.error);
      tHandling = nullptr;
    } else {
      post(packet);
    }

    if (write) {
      lockBriefly(jobs_.mutex);
      Overlapped* next = takeNextWriteLocked(fd);
      bool idle = --pending_ == 0 || waitingForFd_ > 0;
      jobs_.mutex.unlock();
      if (idle) idle_.notifyAll();
      return next;
    }
    if (Overlapped* parked = tParked) {
      tParked = nullptr;
      // Listed as running before it is taken, so that a dissociation that
      // does not find it kept waits for it. It counts as pending in place of
      // the read that ended.
      tSlot->runningFd.store(parked->jobFd, std::memory_order_seq_cst);
      if (tSlot->parked.exchange(nullptr, std::memory_order_seq_cst) == parked) return parked;
      stopRunning();  // a dissociation ended it meanwhile
    }
    if (pending_.fetch_sub(1, std::memory_order_seq_cst) == 1 || waitingForFd_.load(std::memory_order_seq_cst) > 0)
      notifyIdle();
    return nullptr;
  }

  // Whether an executor runs a transfer of fd.
  bool runs(int fd) noexcept {
    for (ExecutorSlot& slot : slots_)
      if (slot.runningFd.load(std::memory_order_seq_cst) == fd) return true;
    return false;
  }
  // This executor's transfer stopped running: a dissociation waiting for it
  // is woken.
  void stopRunning() noexcept {
    tSlot->runningFd.store(-1, std::memory_order_seq_cst);
    if (waitingForFd_.load(std::memory_order_seq_cst) > 0) notifyIdle();
  }
  // Wakes the threads waiting for idle_ after a change made without
  // jobs_.mutex: each is either waiting already or will see the change.
  void notifyIdle() noexcept {
    lockBriefly(jobs_.mutex);
    jobs_.mutex.unlock();
    idle_.notifyAll();
  }

  // After a write that ran, with a handler: starts the next write of the
  // descriptor at once and leaves the completion to be delivered in order,
  // by another executor while this one writes. Returns the next write.
  Overlapped* endWrite(Overlapped* o) noexcept {
    int fd = o->jobFd;
    bool wake = false;
    lockBriefly(jobs_.mutex);
    tSlot->runningFd.store(-1, std::memory_order_seq_cst);
    bool waiters = waitingForFd_ > 0;
    Overlapped* next = takeNextWriteLocked(fd);
    Delivery* d = findDelivery(fd);
    if (!d) {
      deliveries_.push_back(Delivery{fd, nullptr, nullptr, false});  // reserved at start
      d = &deliveries_.back();
    }
    bool delivering = d->delivering;
    d->delivering = true;
    o->jobRan = true;
    o->jobNext = nullptr;
    if (d->tail)
      d->tail->jobNext = o;
    else
      d->head = o;
    d->tail = o;
    // The delivery is handed over (as a job of the completion alone) only
    // when a write follows here.
    bool deliverHere = !delivering && (!next || executorCount_ < 2 || !jobs_.pushLocked(o, &wake));
    jobs_.mutex.unlock();
    if (waiters) idle_.notifyAll();
    if (wake) jobs_.wake();
    if (deliverHere) deliverWrites(fd);
    return next;
  }

  // Gives the ended writes of fd to the handler, oldest first, until none is
  // left. Only one thread delivers the writes of a descriptor at a time: the
  // one that found its list empty.
  void deliverWrites(int fd) noexcept {
    for (;;) {
      lockBriefly(jobs_.mutex);
      Delivery* d = findDelivery(fd);
      Overlapped* o = d->head;
      d->head = o->jobNext;
      if (!d->head) d->tail = nullptr;
      jobs_.mutex.unlock();

      o->jobNext = nullptr;
      o->jobRan = false;
      // After this the record belongs to whoever takes the completion.
      handler_(handlerContext_, o->bytes, o->jobKey, o, o->status);

      lockBriefly(jobs_.mutex);
      d = findDelivery(fd);
      bool more = d->head != nullptr;
      if (!more) eraseDelivery(d);
      bool idle = --pending_ == 0 || waitingForFd_ > 0;
      jobs_.mutex.unlock();
      if (idle) idle_.notifyAll();
      if (!more) return;
    }
  }

  // Starts a transfer on this port; the caller holds gTableMutex.
  bool start(int fd, void* data, std::uint32_t length, bool write, std::uintptr_t key, Overlapped* o) noexcept {
    o->jobData = data;
    o->jobLength = length;
    o->jobFd = fd;
    o->jobWrite = write;
    o->jobKey = key;
    o->jobPort = this;
    o->jobNext = nullptr;
    o->jobRan = false;
    if (!write && tHandling == this && !tParked) {
      // Kept for this executor without its queue's mutex: the slot is read
      // by a dissociation under gTableMutex, which the caller holds.
      bool draining = draining_.load(std::memory_order_relaxed);
      if (!draining) {
        tParked = o;
        tSlot->parkedFd = fd;
        tSlot->parked.store(o, std::memory_order_seq_cst);
      }
      setLastError(draining ? kErrorOperationAborted : kErrorIoPending);
      return false;
    }
    bool wake = false;
    lockBriefly(jobs_.mutex);
    int error = kErrorIoPending;
    if (draining_.load(std::memory_order_relaxed)) {
      error = kErrorOperationAborted;
    } else {
      try {
        if (write) {
          std::size_t n = static_cast<std::size_t>(pending_.load(std::memory_order_relaxed)) + 1;
          writers_.reserve(n);
          deliveries_.reserve(n);
        }
      } catch (...) {
        error = kErrorNotEnoughMemory;
      }
      if (error == kErrorIoPending) {
        Writer* w = write ? findWriter(fd) : nullptr;
        if (w) {
          // Runs after the writes of the descriptor started before it.
          if (w->tail)
            w->tail->jobNext = o;
          else
            w->head = o;
          w->tail = o;
          ++pending_;
        } else if (jobs_.pushLocked(o, &wake)) {
          if (write) writers_.push_back(Writer{fd, false, nullptr, nullptr});  // reserved
          ++pending_;
        } else {
          error = kErrorNotEnoughMemory;
        }
      }
    }
    jobs_.mutex.unlock();
    if (wake) jobs_.wake();
    setLastError(error);
    return false;
  }

  // Completes the queued transfers of fd with 995 and waits for the running
  // ones. The caller holds gTableMutex.
  void cancelFd(int fd) noexcept {
    std::vector<Overlapped*> cancelled;
    jobs_.mutex.lock();
    bool writeLeft = false;
    jobs_.removeLocked([&](Overlapped* o) {
      if (o->jobFd != fd || o->jobRan) return false;  // what ran is delivered
      try {
        cancelled.push_back(o);
      } catch (...) {
        if (o->jobWrite) writeLeft = true;
        return false;  // left to run
      }
      return true;
    });
    // Reads kept for an executor are not counted as pending yet; they are
    // linked by jobNext (which they do not use), so that none is left to run.
    Overlapped* unparked = nullptr;
    for (ExecutorSlot& slot : slots_) {
      if (slot.parkedFd != fd) continue;
      // Unless its executor took it first (and lists it as running).
      if (Overlapped* o = slot.parked.exchange(nullptr, std::memory_order_seq_cst)) {
        o->jobNext = unparked;
        unparked = o;
      }
    }
    if (Writer* w = findWriter(fd)) {
      // The writes waiting behind the one that runs (or the one just taken
      // out of the queue).
      Overlapped** link = &w->head;
      while (Overlapped* o = *link) {
        try {
          cancelled.push_back(o);
        } catch (...) {
          link = &o->jobNext;  // left to run
          continue;
        }
        *link = o->jobNext;
        o->jobNext = nullptr;
      }
      w->tail = nullptr;
      for (Overlapped* o = w->head; o; o = o->jobNext) w->tail = o;
      if (!w->active && !w->head && !writeLeft) eraseWriter(w);
    }
    pending_.fetch_sub(static_cast<int>(cancelled.size()), std::memory_order_seq_cst);
    waitingForFd_.fetch_add(1, std::memory_order_seq_cst);
    while (runs(fd)) idle_.wait(jobs_.mutex);
    waitingForFd_.fetch_sub(1, std::memory_order_seq_cst);
    if (pending_.load(std::memory_order_seq_cst) == 0) idle_.notifyAll();
    jobs_.mutex.unlock();
    for (Overlapped* o = unparked; o;) {
      Overlapped* after = o->jobNext;
      o->jobNext = nullptr;
      abortTransfer(o);
      o = after;
    }
    for (Overlapped* o : cancelled) abortTransfer(o);
  }

  void abortTransfer(Overlapped* o) noexcept {
    o->status = kErrorOperationAborted;
    o->bytes = 0;
    post(Packet{0, o->jobKey, o, kErrorOperationAborted});
  }

  void drain() noexcept {
    jobs_.mutex.lock();
    draining_.store(true, std::memory_order_relaxed);
    while (pending_.load(std::memory_order_seq_cst) > 0) idle_.wait(jobs_.mutex);
    jobs_.mutex.unlock();
  }

  void stopExecutors() noexcept {
    jobs_.mutex.lock();
    draining_.store(true, std::memory_order_relaxed);
    stopping_ = true;
    jobs_.wakeAllLocked();
    jobs_.mutex.unlock();
    for (Thread* t : executors_) joinThread(t);
    executors_.clear();
  }

  void setHandler(CompletionHandler handler, void* context) noexcept {
    handler_ = handler;
    handlerContext_ = context;
  }

  void holdExecutors(bool held) noexcept {
    jobs_.mutex.lock();
    jobs_.setHeldLocked(held);
    jobs_.mutex.unlock();
  }

  int pending() const noexcept { return pending_.load(std::memory_order_seq_cst); }

  const int concurrency_;
  const int executorCount_;
  std::vector<Thread*> executors_;
  // One per executor, on a cache line of its own: the descriptor of the
  // transfer it runs (-1 for none), and the read its handler started, to run
  // next on it and not yet counted as pending, with that read's descriptor.
  // The executor changes them without jobs_.mutex; the start that keeps a
  // read and a dissociation hold gTableMutex.
  struct alignas(64) ExecutorSlot {
    std::atomic<int> runningFd{-1};
    std::atomic<Overlapped*> parked{nullptr};
    int parkedFd = -1;
  };
  std::vector<ExecutorSlot> slots_;
  std::atomic<int> nextSlot_{0};

 private:
  Handoff<Packet> packets_;
  Handoff<Overlapped*> jobs_;
  // The writes of a descriptor: one queued or run by an executor (active),
  // the others chained behind it.
  struct Writer {
    int fd;
    bool active;
    Overlapped* head;
    Overlapped* tail;
  };
  // The write waiting behind the one of fd that ended, listed as running; or
  // none, and the descriptor has no writer any more.
  Overlapped* takeNextWriteLocked(int fd) noexcept {
    Writer* w = findWriter(fd);
    if (!w) return nullptr;
    Overlapped* next = w->head;
    if (!next) {
      eraseWriter(w);
      return nullptr;
    }
    w->head = next->jobNext;
    if (!w->head) w->tail = nullptr;
    next->jobNext = nullptr;
    tSlot->runningFd.store(fd, std::memory_order_seq_cst);  // on this executor, which ended the last one
    return next;
  }
  Writer* findWriter(int fd) noexcept { return findFd(writers_, fd); }
  void eraseWriter(Writer* w) noexcept { eraseUnordered(writers_, w); }
  // The writes of a descriptor that ran, their completions not yet given to
  // the handler (linked by jobNext), and whether a thread delivers them; the
  // record goes when that thread finds the list empty.
  struct Delivery {
    int fd;
    Overlapped* head;
    Overlapped* tail;
    bool delivering;
  };
  Delivery* findDelivery(int fd) noexcept { return findFd(deliveries_, fd); }
  void eraseDelivery(Delivery* d) noexcept { eraseUnordered(deliveries_, d); }

  // The port whose handler this executor thread runs after a read, and the
  // read that handler started for this thread to run next.
  static thread_local CompletionPort* tHandling;
  static thread_local Overlapped* tParked;
  // This executor's slot of slots_.
  static thread_local ExecutorSlot* tSlot;

  // Set before the first transfer starts.
  CompletionHandler handler_ = nullptr;
  void* handlerContext_ = nullptr;
  // Under jobs_.mutex:
  CondVar idle_;
  std::vector<Writer> writers_;
  std::vector<Delivery> deliveries_;
  std::atomic<int> pending_{0};  // queued or running; changed under jobs_.mutex or by an executor
  std::atomic<int> waitingForFd_{0};  // changed under jobs_.mutex
  std::atomic<bool> draining_{false};  // changed under jobs_.mutex
  bool stopping_ = false;
};

thread_local CompletionPort* CompletionPort::tHandling = nullptr;
thread_local Overlapped* CompletionPort::tParked = nullptr;
thread_local CompletionPort::ExecutorSlot* CompletionPort::tSlot = nullptr;

CompletionPort* createCompletionPort(int concurrency, int executorThreads) noexcept {
  if (executorThreads < 1) executorThreads = 1;
  CompletionPort* port = new (std::nothrow) CompletionPort(concurrency, executorThreads);
  if (!port) {
    setLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  try {
    port->executors_.reserve(static_cast<std::size_t>(executorThreads));
    port->slots_ = std::vector<CompletionPort::ExecutorSlot>(static_cast<std::size_t>(executorThreads));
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

void setCompletionHandler(CompletionPort* port, CompletionHandler handler, void* context) noexcept {
  if (port) port->setHandler(handler, context);
}

void holdCompletionPortExecutors(CompletionPort* port, bool held) noexcept {
  if (port) port->holdExecutors(held);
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
  port->post(Packet{bytes, key, overlapped, error});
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
  lockBriefly(gTableMutex);
  Association* a = findAssociation(fd);
  if (!a) {
    gTableMutex.unlock();
    setLastError(kErrorInvalidHandle);
    return false;
  }
  a->port->start(fd, data, length, write, a->key, o);
  int err = lastError();
  gTableMutex.unlock();
  setLastError(err);
  return false;
}

}  // namespace

bool readFileOverlapped(int fd, void* data, std::uint32_t length, Overlapped* overlapped) noexcept {
  return startTransfer(fd, data, length, false, overlapped);
}

bool writeFileOverlapped(int fd, const void* data, std::uint32_t length, Overlapped* overlapped) noexcept {
  return startTransfer(fd, const_cast<void*>(data), length, true, overlapped);
}

}  // namespace Plat
