#include "Igc/IgcRefCount2.h"

namespace {

// The pool lives in storage that is never destroyed, so objects released by
// other static destructors at exit still find their mutex.
union IgcRefCount2PoolStorage_ {
  constexpr IgcRefCount2PoolStorage_() noexcept : pool() {}
  ~IgcRefCount2PoolStorage_() {}
  IgcRefCount2::MutexMulti pool;
};

constinit IgcRefCount2PoolStorage_ gPool;

}  // namespace

IgcRefCount2::MutexMulti& IgcRefCount2::mutexMulti() noexcept { return gPool.pool; }

int IgcRefCount2::MutexMulti::nextIndex() noexcept { return IgcPoolNextIndex(counter_, kPoolSize); }

void IgcRefCount2::adopt() noexcept {
  IgcMutexLock lock(mutex_);
  refs_.store(1, std::memory_order_relaxed);
}

bool IgcRefCount2::tryAddRef(const void* /*holder*/) const noexcept {
  IgcMutexLock lock(mutex_);
  int32_t r = refs_.load(std::memory_order_relaxed);
  if (r < -1) return false;
  refs_.store(r + 1, std::memory_order_relaxed);
  return true;
}

bool IgcRefCount2::adoptOrAddRef() const noexcept {
  IgcMutexLock lock(mutex_);
  int32_t r = refs_.load(std::memory_order_relaxed);
  if (r < -1) return false;
  refs_.store(r == -1 ? 1 : r + 1, std::memory_order_relaxed);
  return true;
}

void IgcRefCount2::release() const noexcept {
  bool last = false;
  {
    IgcMutexLock lock(mutex_);
    int32_t r = refs_.load(std::memory_order_relaxed) - 1;
    if (r == 0) {
      // Zombie; this thread holds a soft reference while the hook runs.
      refs_.store(-2, std::memory_order_relaxed);
      softRefs_.store(softRefs_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
      last = true;
    } else {
      refs_.store(r, std::memory_order_relaxed);
    }
  }
  if (last) {
    const_cast<IgcRefCount2*>(this)->lastRefReleased();
    releaseSoftRef();
  }
}

void IgcRefCount2::addSoftRef() const noexcept {
  IgcMutexLock lock(mutex_);
  softRefs_.store(softRefs_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void IgcRefCount2::releaseSoftRef() const noexcept {
  bool free;
  {
    IgcMutexLock lock(mutex_);
    int32_t s = softRefs_.load(std::memory_order_relaxed) - 1;
    softRefs_.store(s, std::memory_order_relaxed);
    free = s == 0 && refs_.load(std::memory_order_relaxed) <= -2;
  }
  if (free) delete this;
}
