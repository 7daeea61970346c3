/*
 * Keeps two bounded, process-wide lists of reference-counted exceptions, one for errors and one
 * for warnings, until they are popped, dumped, cleared or pushed out by newer ones. The public
 * functions at the end pick a list and hand it to a shared helper such as post, pop or dumpQueue.
 * Those helpers take gQLock around their list access, since one lock guards both lists. An entry
 * owns one reference until it is deleted, so a queued exception outlives its poster.
 */
#include "Igc/IgcExceptionQueue.h"

#include <atomic>
#include <new>

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcDq.h"
#include "Igc/IgcException.h"
#include "Igc/IgcMutex.h"

namespace {

IgcMutex gQLock("IgcException::QLock");
std::atomic<bool> gThreadsCatchExceptions{true};

// One queue entry; holds one reference on its exception.
class IgcExHanger_ : public IgcDqNode<IgcExHanger_>, public IgcAllocPoolCDT {
 public:
  explicit IgcExHanger_(IgcException* e) noexcept : e_(e) {}
  ~IgcExHanger_() override {
    if (e_) e_->release();
  }
  IgcExHanger_(const IgcExHanger_&) = delete;
  IgcExHanger_& operator=(const IgcExHanger_&) = delete;

  IgcException* exception() const noexcept { return e_; }

 private:
  IgcException* e_;
};

// A circular list of entries, oldest first, with its count and the number of
// entries dropped for want of room. Every call is made under gQLock.
class IgcExceptionQueue {
 public:
  explicit IgcExceptionQueue(const char* name) noexcept : name_(name) {}

  const char* name() const noexcept { return name_; }
  bool empty() const noexcept { return root_.isEmpty(); }
  std::size_t size() const noexcept { return size_; }
  std::size_t dropped() const noexcept { return dropped_; }
  void resetDropped() noexcept { dropped_ = 0; }
  void countDropped() noexcept { ++dropped_; }

  // Appends; returns the oldest entry unlinked to make room, or null.
  IgcExHanger_* pushBack(IgcExHanger_* h) noexcept {
    // Room is made after the append: at capacity the size goes one over, the oldest entry comes
    // off and the size is back at capacity. The caller deletes what is returned, and can do so
    // after giving up gQLock.
    root_.append(h);
    ++size_;
    if (size_ <= IgcExceptionQueueCapacity) return nullptr;
    ++dropped_;
    return popFront();
  }
  IgcExHanger_* front() noexcept { return root_.first(); }
  IgcExHanger_* popFront() noexcept {
    IgcExHanger_* h = root_.popFront();
    if (h) --size_;
    return h;
  }
  void clear() noexcept {
    root_.deleteAll();
    size_ = 0;
    dropped_ = 0;
  }

 private:
  const char* name_;
  IgcDqNodeRoot__<IgcExHanger_> root_;
  std::size_t size_ = 0;
  std::size_t dropped_ = 0;
};

// Each root is built on first use and lives to the end of the process; the
// clean-up below releases what is left at unload but leaves the roots usable.
IgcExceptionQueue& queueAt(int which) noexcept {
  // Raw storage with placement new registers no destructor for the lists. The first call builds
  // both, whichever index it asks for.
  alignas(IgcExceptionQueue) static unsigned char storage[2][sizeof(IgcExceptionQueue)];
  static IgcExceptionQueue* const errors = ::new (storage[0]) IgcExceptionQueue("Ex Queue");
  static IgcExceptionQueue* const warnings = ::new (storage[1]) IgcExceptionQueue("Ex Warning Queue");
  return which == 0 ? *errors : *warnings;
}

IgcExceptionQueue& errorQueue() noexcept { return queueAt(0); }
IgcExceptionQueue& warningQueue() noexcept { return queueAt(1); }

struct QueueCleanup {
  ~QueueCleanup() {
    IgcMutexLock lock(gQLock);
    errorQueue().clear();
    warningQueue().clear();
  }
} gQueueCleanup;

void post(IgcExceptionQueue& q, IgcException* e) noexcept {
  // The queue's reference is taken before the entry exists, because the entry's destructor will
  // release it. If no entry can be allocated, the reference is given back below and the loss shows
  // only in the dropped count.
  if (e) e->adoptOrAddRef();
  IgcExHanger_* h = nullptr;
  try {
    h = new IgcExHanger_(e);
  } catch (IgcException* failure) {
    IgcExceptionPtr drop(failure);
  } catch (...) {
  }
  IgcExHanger_* evicted = nullptr;
  {
    IgcMutexLock lock(gQLock);
    if (h)
      evicted = q.pushBack(h);
    else
      q.countDropped();
  }
  if (!h && e) e->release();
  // Deleted after the lock is gone, as releasing the last reference may run an exception's
  // destructor. The pointer is null unless the list was full.
  delete evicted;
}

IgcSmartPointer<IgcException> pop(IgcExceptionQueue& q) noexcept {
  IgcExHanger_* h;
  {
    IgcMutexLock lock(gQLock);
    h = q.popFront();
  }
  IgcSmartPointer<IgcException> result;
  if (h) {
    // Set while the entry still holds its reference; deleting the entry first could destroy the
    // exception. A null result means either an empty queue or an entry posted with a null
    // exception.
    result.set(h->exception());
    delete h;
  }
  return result;
}

IgcSmartPointer<IgcException> peek(IgcExceptionQueue& q) noexcept {
  // The lock covers the copy into result too, or another thread could pop the entry and release
  // its exception in between.
  IgcMutexLock lock(gQLock);
  IgcSmartPointer<IgcException> result;
  if (IgcExHanger_* h = q.front()) result.set(h->exception());
  return result;
}

// Dumping empties the list as it prints, oldest first, and sets the dropped count back to zero.
// gQLock stays held throughout, so threads that post meanwhile wait until the output is written.
void dumpQueue(IgcExceptionQueue& q, std::ostream& os, IgcDumpContext context) {
  IgcMutexLock lock(gQLock);
  if (q.dropped() != 0) {
    IgcDumpPrefix(os, context);
    os << q.dropped() << " older entries dropped" << std::endl;
    q.resetDropped();
  }
  int n = 0;
  while (IgcExHanger_* h = q.popFront()) {
    IgcDumpPrefix(os, context);
    os << "Global Exception " << n++ << std::endl;
    if (IgcException* e = h->exception()) {
      e->dump(os, 1, context);
    } else {
      IgcDumpPrefix(os, context);
      os << "(no exception object)" << std::endl;
    }
    delete h;
  }
}

std::size_t sizeOf(IgcExceptionQueue& q) noexcept {
  IgcMutexLock lock(gQLock);
  return q.size();
}

std::size_t droppedOf(IgcExceptionQueue& q) noexcept {
  IgcMutexLock lock(gQLock);
  return q.dropped();
}

void clearQueue(IgcExceptionQueue& q) noexcept {
  // Entries are unlinked in batches under the lock and deleted outside it. With 150 entries the
  // rounds take 64, 64 and 22, and a fourth finds the list empty, resets the dropped count and
  // returns. Entries posted in between are cleared as well.
  IgcExHanger_* list[64];
  for (;;) {
    int n = 0;
    {
      IgcMutexLock lock(gQLock);
      if (q.empty()) {
        q.resetDropped();
        return;
      }
      while (n < 64 && !q.empty()) list[n++] = q.popFront();
    }
    for (int i = 0; i < n; ++i) delete list[i];
  }
}

}  // namespace

void IgcPostException(IgcException* e) noexcept { post(errorQueue(), e); }
void IgcPostWarning(IgcException* e) noexcept { post(warningQueue(), e); }

IgcSmartPointer<IgcException> IgcPopException() noexcept { return pop(errorQueue()); }
IgcSmartPointer<IgcException> IgcPopWarning() noexcept { return pop(warningQueue()); }

void IgcDumpExceptionQueue(std::ostream& os) {
  dumpQueue(errorQueue(), os, IgcDumpContext{errorQueue().name(), 0, nullptr});
}
void IgcDumpExceptionQueue(std::ostream& os, IgcDumpContext context) { dumpQueue(errorQueue(), os, context); }
void IgcDumpWarningQueue(std::ostream& os) {
  dumpQueue(warningQueue(), os, IgcDumpContext{warningQueue().name(), 0, nullptr});
}
void IgcDumpWarningQueue(std::ostream& os, IgcDumpContext context) { dumpQueue(warningQueue(), os, context); }

IgcSmartPointer<IgcException> IgcPeekException() noexcept { return peek(errorQueue()); }
IgcSmartPointer<IgcException> IgcPeekWarning() noexcept { return peek(warningQueue()); }

bool IgcExceptionQueueEmpty() noexcept { return sizeOf(errorQueue()) == 0; }
bool IgcWarningQueueEmpty() noexcept { return sizeOf(warningQueue()) == 0; }
std::size_t IgcExceptionQueueSize() noexcept { return sizeOf(errorQueue()); }
std::size_t IgcWarningQueueSize() noexcept { return sizeOf(warningQueue()); }
std::size_t IgcExceptionQueueDropped() noexcept { return droppedOf(errorQueue()); }
std::size_t IgcWarningQueueDropped() noexcept { return droppedOf(warningQueue()); }

void IgcClearExceptionQueue() noexcept { clearQueue(errorQueue()); }
void IgcClearWarningQueue() noexcept { clearQueue(warningQueue()); }

// Relaxed order is enough, as no other data is published through the flag.
bool IgcThreadsCatchExceptions() noexcept { return gThreadsCatchExceptions.load(std::memory_order_relaxed); }
void IgcSetThreadsCatchExceptions(bool on) noexcept { gThreadsCatchExceptions.store(on, std::memory_order_relaxed); }
