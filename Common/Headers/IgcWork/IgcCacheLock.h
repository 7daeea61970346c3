#pragma once
// A scope object that pins a cacheable's contents against purging while they
// are read: it holds a soft reference to the cacheable and, when the lock
// succeeded, one of its cache locks.

#include "Igc/IgcRefCount2.h"
#include "IgcWork/IgcCacheable.h"
#include "IgcWork/IgcPriRank.h"

class IgcCacheLock {
 public:
  IgcCacheLock() noexcept = default;
  // lock(cacheable, rank).
  IgcCacheLock(IgcCacheable* cacheable, IgcPriRank rank) { lock(cacheable, rank); }
  ~IgcCacheLock() { unlock(); }
  IgcCacheLock(const IgcCacheLock&) = delete;
  IgcCacheLock& operator=(const IgcCacheLock&) = delete;

  // Unlocks and drops any previous cacheable, then takes a soft reference on
  // the new one and locks it at rank with its own retentionWeight; returns
  // whether it is locked. A null cacheable leaves the lock empty.
  bool lock(IgcCacheable* cacheable, IgcPriRank rank);
  // Releases the lock when held and drops the soft reference.
  void unlock() noexcept;

  bool isLocked() const noexcept { return locked_; }
  IgcCacheable* cacheable() const noexcept { return cacheable_.get(); }

 private:
  IgcSoftPointer<IgcCacheable> cacheable_;
  bool locked_ = false;
};
