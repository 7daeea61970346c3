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

bool IgcRefCount2::addRefOrRevive() const noexcept {
  uint64_t w = counts_.load(std::memory_order_relaxed);
  while (!counts_.compare_exchange_weak(w, word(refsOf(w) < -1 ? 1 : refsOf(w) + 1, softOf(w)),
                                        std::memory_order_acq_rel)) {
  }
  return refsOf(w) < -1;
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
  // The last strong reference goes straight to the zombie state, with a soft
  // reference for this thread while the hook runs, in one compare-and-swap:
  // the count never rests at 0, where a lookup could take the object back,
  // release it and free it while this thread still reads its count.
  uint64_t w = counts_.load(std::memory_order_relaxed);
  while (!counts_.compare_exchange_weak(w, refsOf(w) == 1 ? word(-2, softOf(w) + 1) : w - kRefUnit,
                                        std::memory_order_acq_rel)) {
  }
  if (refsOf(w) != 1) return;  // only a decrement (an unowned object becomes -2 without the hook)
  const_cast<IgcRefCount2*>(this)->lastRefReleased();
  releaseSoftRef();
}

void IgcRefCount2::addSoftRef() const noexcept { counts_.fetch_add(1, std::memory_order_relaxed); }

void IgcRefCount2::releaseSoftRef() const noexcept {
  uint64_t w = counts_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (softOf(w) == 0 && refsOf(w) <= -2) delete this;
}
