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
  uint64_t w = counts_.load(std::memory_order_relaxed);
  while (!counts_.compare_exchange_weak(w, word(1, softOf(w)), std::memory_order_acq_rel)) {
  }
}

bool IgcRefCount2::tryAddRef(const void* /*holder*/) const noexcept {
  uint64_t w = counts_.load(std::memory_order_relaxed);
  do {
    if (refsOf(w) < -1) return false;
  } while (!counts_.compare_exchange_weak(w, word(refsOf(w) + 1, softOf(w)), std::memory_order_acq_rel));
  return true;
}

void IgcRefCount2::addRefOrRevive() const noexcept {
  uint64_t w = counts_.load(std::memory_order_relaxed);
  while (!counts_.compare_exchange_weak(w, word(refsOf(w) < -1 ? 1 : refsOf(w) + 1, softOf(w)),
                                        std::memory_order_acq_rel)) {
  }
}

bool IgcRefCount2::adoptOrAddRef() const noexcept {
  uint64_t w = counts_.load(std::memory_order_relaxed);
  int32_t r;
  do {
    r = refsOf(w);
    if (r < -1) return false;
  } while (!counts_.compare_exchange_weak(w, word(r == -1 ? 1 : r + 1, softOf(w)), std::memory_order_acq_rel));
  return true;
}

void IgcRefCount2::release() const noexcept {
  uint64_t w = counts_.fetch_sub(kRefUnit, std::memory_order_acq_rel);
  if (refsOf(w) != 1) return;  // only a decrement (an unowned object becomes -2 without the hook)
  // Reached 0: make a zombie, with a soft reference for this thread while the
  // hook runs. A tryAddRef that took the count from 0 meanwhile came first:
  // this release then only decremented.
  w = word(0, softOf(w));
  while (!counts_.compare_exchange_weak(w, word(-2, softOf(w) + 1), std::memory_order_acq_rel))
    if (refsOf(w) != 0) return;
  const_cast<IgcRefCount2*>(this)->lastRefReleased();
  releaseSoftRef();
}

void IgcRefCount2::addSoftRef() const noexcept { counts_.fetch_add(1, std::memory_order_relaxed); }

void IgcRefCount2::releaseSoftRef() const noexcept {
  uint64_t w = counts_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (softOf(w) == 0 && refsOf(w) <= -2) delete this;
}
