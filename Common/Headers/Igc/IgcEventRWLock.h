#pragma once
// Reader/writer lock for long-held shared access: any number of shared
// holders or one exclusive holder. A writer waits until the last reader has
// left; readers are not held back by a waiting writer, only by one that holds
// the lock. Static instances are constant storage, usable at first use from
// any thread.

#include <atomic>

#include "Platform/PlatSync.h"

class IgcEventRWLock {
 public:
  constexpr IgcEventRWLock() noexcept = default;
  // The name is a diagnostic label and is not kept.
  constexpr explicit IgcEventRWLock(const char* /*name*/) noexcept {}
  constexpr IgcEventRWLock(const char* /*readName*/, const char* /*writeName*/) noexcept {}
  IgcEventRWLock(const IgcEventRWLock&) = delete;
  IgcEventRWLock& operator=(const IgcEventRWLock&) = delete;

  void lockShared() noexcept;
  void unlockShared() noexcept;
  void lockExclusive() noexcept;
  void unlockExclusive() noexcept;

  // Diagnostics: shared holders, and writers holding or waiting.
  int readers() const noexcept { return static_cast<int>(state_.load(std::memory_order_relaxed) & ~kWriter); }
  int writersWaiting() const noexcept { return writersWaiting_.load(std::memory_order_relaxed); }

 private:
  bool tryEnterShared(unsigned& s) noexcept {
    while (!(s & kWriter))
      if (state_.compare_exchange_weak(s, s + 1, std::memory_order_seq_cst, std::memory_order_relaxed)) return true;
    return false;
  }

  // The shared holders, and kWriter while a writer holds the lock. Readers
  // enter and leave without the mutex; a writer takes the lock (from no
  // holder at all) and gives it back under the mutex, and sleepers wait on
  // the conditions under it.
  static constexpr unsigned kWriter = 1u << 31;
  std::atomic<unsigned> state_{0};
  // Incremented by an exclusive acquire, decremented by its release.
  std::atomic<int> writersWaiting_{0};
  Plat::Mutex mutex_;
  Plat::CondVar readerCond_;
  Plat::CondVar writerCond_;
};

// The member form.
class IgcRWLockBase {};
class IgcRWLock : public IgcRWLockBase, public IgcEventRWLock {
 public:
  constexpr IgcRWLock() noexcept = default;
  constexpr explicit IgcRWLock(const char* name) noexcept : IgcEventRWLock(name) {}
};

// Holds an IgcEventRWLock in mode 0 (nothing), 1 (shared) or 2 (exclusive)
// and releases what it holds at scope end. Changing from shared to exclusive
// gives up the shared hold first: there is no atomic upgrade.
class IgcEventRWLockHold {
 public:
  enum Mode { None = 0, Shared = 1, Exclusive = 2 };

  explicit IgcEventRWLockHold(IgcEventRWLock& lock, int mode = None) noexcept : lock_(&lock) { setMode(mode); }
  ~IgcEventRWLockHold() { release(); }
  IgcEventRWLockHold(const IgcEventRWLockHold&) = delete;
  IgcEventRWLockHold& operator=(const IgcEventRWLockHold&) = delete;

  void lockShared() noexcept { setMode(Shared); }
  void lockExclusive() noexcept { setMode(Exclusive); }
  void release() noexcept { setMode(None); }
  // Releases the present hold, if different, then takes the new one.
  void setMode(int mode) noexcept;

  int mode() const noexcept { return mode_; }
  IgcEventRWLock* lock() const noexcept { return lock_; }

 private:
  IgcEventRWLock* lock_;
  int mode_ = None;
};
