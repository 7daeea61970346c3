#pragma once
// Spin words, once records and the lazily initialised recursive mutex.

#include <atomic>
#include <cstdint>
#include <exception>
#include <iosfwd>

#include "Platform/PlatMutex.h"
#include "Platform/PlatThread.h"

namespace Plat {
class CondVar;
}

// The next index of a round-robin pool of `size` locks: the counter plus one,
// brought back modulo size when it reaches size. Atomic, so that concurrent
// callers neither race nor lose a step.
inline int IgcPoolNextIndex(std::atomic<int32_t>& counter, int32_t size) noexcept {
  int32_t cur = counter.load(std::memory_order_relaxed);
  int32_t next;
  do {
    next = cur + 1;
    if (next >= size) next %= size;
  } while (!counter.compare_exchange_weak(cur, next, std::memory_order_relaxed));
  return next;
}

// A spin word: 0 free, 1 taken.
using IgcSpinWord = std::atomic<int>;

void IgcSpinLockAcquire(IgcSpinWord& word) noexcept;
void IgcSpinLockWait(IgcSpinWord& word) noexcept;
inline void IgcSpinLockRelease(IgcSpinWord& word) noexcept { word.exchange(0, std::memory_order_release); }

class IgcSpinLockHold {
 public:
  explicit IgcSpinLockHold(IgcSpinWord& word, bool acquire = true) noexcept : word_(&word), held_(acquire) {
    if (acquire) IgcSpinLockAcquire(word);
  }
  ~IgcSpinLockHold() {
    if (held_) IgcSpinLockRelease(*word_);
  }
  void release() noexcept {
    if (held_) IgcSpinLockRelease(*word_);
    held_ = false;
  }
  IgcSpinLockHold(const IgcSpinLockHold&) = delete;
  IgcSpinLockHold& operator=(const IgcSpinLockHold&) = delete;

 private:
  IgcSpinWord* word_;
  bool held_;
};

// Once record: build runs at most once to completion; a build that throws
// leaves the record not done, so the next caller builds again.
struct IgcOnce {
  IgcSpinWord spin{0};
  std::atomic<int> done{0};

  bool isDone() const noexcept { return done.load(std::memory_order_acquire) == 1; }

  template <class Build>
  void call(Build&& build) {
    if (isDone()) return;
    IgcSpinLockHold hold(spin);
    if (done.load(std::memory_order_relaxed) != 1) {
      build();
      done.store(1, std::memory_order_release);
    }
  }
};

// Scope form of a once-only construction:
//   IgcOnceHold hold(once);
//   if (hold.building()) { ...build... }
// Returns at once when the record is done; otherwise takes the spin word, and
// building() tells whether the record is still not done. At scope end the
// record is marked done when the scope ends normally while building (an
// exception leaving the scope leaves it not done), and the word is released.
class IgcOnceHold {
 public:
  explicit IgcOnceHold(IgcOnce& once) noexcept
      : once_(&once), held_(!once.isDone()), uncaught_(std::uncaught_exceptions()) {
    if (held_) IgcSpinLockAcquire(once.spin);
    building_ = held_ && once.done.load(std::memory_order_relaxed) != 1;
  }
  ~IgcOnceHold() {
    if (building_ && std::uncaught_exceptions() == uncaught_) once_->done.store(1, std::memory_order_release);
    if (held_) IgcSpinLockRelease(once_->spin);
  }
  IgcOnceHold(const IgcOnceHold&) = delete;
  IgcOnceHold& operator=(const IgcOnceHold&) = delete;

  bool building() const noexcept { return building_; }

 private:
  IgcOnce* once_;
  bool held_;
  bool building_;
  int uncaught_;
};

// What a mutex is: recursive (the owner may enter again); adaptive: not
// recursive, and a contended lock spins briefly before it sleeps (the hot
// short-held locks: pool stripes, FIFO ends, purge heap, message locks); or
// recursive adaptive: recursive, spinning as the adaptive form (the I/O
// layer's global, device and request locks, taken several times a transfer,
// and the heap slots). Only the recursive form can be waited on.
enum class IgcMutexKind : unsigned char { Recursive, Adaptive, RecursiveAdaptive };

// The static form (constructed from a diagnostic name) is plain constant
// storage, initialised on first use from any thread and never deleted. The
// member form initialises at once and is deleted with its owner. The name is
// kept for dumps (null for unnamed locks).
class IgcMutex {
 public:
  constexpr explicit IgcMutex(const char* name, IgcMutexKind kind = IgcMutexKind::Recursive) noexcept
      : kind_(kind), member_(false), section_{}, name_(name) {}
  IgcMutex() noexcept : IgcMutex(IgcMutexKind::Recursive) {}
  explicit IgcMutex(IgcMutexKind kind, const char* name = nullptr) noexcept;
  ~IgcMutex();
  IgcMutex(const IgcMutex&) = delete;
  IgcMutex& operator=(const IgcMutex&) = delete;

  void lock() noexcept {
    if (kind_ == IgcMutexKind::Adaptive) return adaptive_.lock();
    if (kind_ == IgcMutexKind::RecursiveAdaptive) {
      unsigned me = Plat::currentThreadId();
      if (enterAgain(me)) return;
      adaptive_.lock();
      own(me);
      return;
    }
    if (!initialised_.load(std::memory_order_acquire)) lazyInit();
    section_.lock();
  }
  void unlock() noexcept {
    if (kind_ == IgcMutexKind::Adaptive) return adaptive_.unlock();
    if (kind_ == IgcMutexKind::RecursiveAdaptive) {
      if (--depth_ > 0) return;
      owner_.store(0, std::memory_order_relaxed);
      return adaptive_.unlock();
    }
    section_.unlock();
  }
  bool tryLock() noexcept {
    if (kind_ == IgcMutexKind::Adaptive) return adaptive_.tryLock();
    if (kind_ == IgcMutexKind::RecursiveAdaptive) {
      unsigned me = Plat::currentThreadId();
      if (enterAgain(me)) return true;
      if (!adaptive_.tryLock()) return false;
      own(me);
      return true;
    }
    if (!initialised_.load(std::memory_order_acquire)) lazyInit();
    return section_.tryLock();
  }
  // Only the recursive form needs set-up; the others are usable from the start.
  bool isInitialised() const noexcept {
    return kind_ != IgcMutexKind::Recursive || initialised_.load(std::memory_order_acquire);
  }
  // Leaves the mutex while waiting on cv and enters it again. The caller
  // holds the mutex exactly once. Recursive mutexes only.
  void wait(Plat::CondVar& cv) noexcept;

  const char* name() const noexcept { return name_; }
  IgcMutexKind kind() const noexcept { return kind_; }
  bool isRecursive() const noexcept { return kind_ != IgcMutexKind::Adaptive; }
  // Writes "mutex <name>" (or "mutex (unnamed)") and its kind.
  void dump(std::ostream& os) const;

 private:
  void lazyInit() noexcept;
  // The recursive adaptive form. Only the owner finds its own id in owner_,
  // and depth_ changes only while the lock is held.
  bool enterAgain(unsigned me) noexcept {
    if (owner_.load(std::memory_order_relaxed) != me) return false;
    ++depth_;
    return true;
  }
  void own(unsigned me) noexcept {
    owner_.store(me, std::memory_order_relaxed);
    depth_ = 1;
  }

  // What every lock and unlock reads comes first, on one cache line.
  IgcMutexKind kind_;
  std::atomic<bool> initialised_{false};
  bool member_;
  Plat::AdaptiveLock adaptive_;
  std::atomic<unsigned> owner_{0};  // thread id, 0 for none
  int depth_ = 0;
  Plat::RecursiveMutex section_;
  const char* name_;
  IgcSpinWord spin_{0};
};

// Member-form mutex with a diagnostic name, kept like IgcMutex's.
class IgcLockBase {};
class IgcLock : public IgcLockBase, public IgcMutex {
 public:
  explicit IgcLock(const char* name = nullptr, IgcMutexKind kind = IgcMutexKind::Recursive) noexcept
      : IgcMutex(kind, name) {}
};

// Enters in the constructor, leaves in the destructor.
class IgcMutexLock {
 public:
  explicit IgcMutexLock(IgcMutex& m) noexcept : m_(&m) { m.lock(); }
  explicit IgcMutexLock(IgcMutex* m) noexcept : m_(m) { m->lock(); }
  ~IgcMutexLock() { m_->unlock(); }
  IgcMutexLock(const IgcMutexLock&) = delete;
  IgcMutexLock& operator=(const IgcMutexLock&) = delete;

 private:
  IgcMutex* m_;
};

// Leaves at scope end only while still held; lets a scope leave and re-enter.
class IgcMutexHold {
 public:
  explicit IgcMutexHold(IgcMutex& m, bool lockNow = true) noexcept : m_(&m), held_(false) {
    if (lockNow) lock();
  }
  ~IgcMutexHold() {
    if (held_) m_->unlock();
  }
  void lock() noexcept {
    m_->lock();
    held_ = true;
  }
  void unlock() noexcept {
    held_ = false;
    m_->unlock();
  }
  bool held() const noexcept { return held_; }
  IgcMutexHold(const IgcMutexHold&) = delete;
  IgcMutexHold& operator=(const IgcMutexHold&) = delete;

 private:
  IgcMutex* m_;
  bool held_;
};
