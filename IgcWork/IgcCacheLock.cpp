/*
 * Holds at most one use of a cacheable. lock() drops the previous use first, even when the new
 * lock fails.
 */
#include "IgcWork/IgcCacheLock.h"

bool IgcCacheLock::lock(IgcCacheable* cacheable, IgcPriRank rank) {
  unlock();
  if (!cacheable) return false;
  cacheable_ = cacheable;
  locked_ = cacheable->lockUse(rank, cacheable->retentionWeight());
  return locked_;
}

void IgcCacheLock::unlock() noexcept {
  if (locked_) {
    locked_ = false;
    cacheable_->releaseUse();
  }
  cacheable_.release();
}
