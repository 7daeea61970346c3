#pragma once
// Two-count reference counting: strong references keep an object alive, soft
// references keep only its memory. Both counts live in one atomic word and
// change together by compare-and-swap. The last strong release makes the
// object a zombie and runs its lastRefReleased hook; the memory goes with
// the last soft reference.
//
// Each object still gets a mutex of a shared pool of 16 (round robin) for the
// code that locks an object's state with it; counting never takes it.

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "Igc/IgcMutex.h"
#include "Igc/IgcRefCount.h"

// The root of the two-count scheme.
class IgcRefCount2__ : public IgcRefCount_types {
 public:
  virtual ~IgcRefCount2__() = default;
  // Runs once, after the last strong reference has gone: detaches the
  // object from everything that points at it without a strong reference.
  virtual void becomeZombie() = 0;
  // Called by release after the last strong reference has gone, outside the
  // pool mutex. The default just calls becomeZombie().
  virtual void lastRefReleased() { becomeZombie(); }
};

// refs: -1 unowned (as constructed), n >= 1 strong holders, -2 zombie.
// softRefs: soft holders, plus one held by release while the hook runs.
// Counting operations are const: holders of const objects count too. Hooks
// must not throw (release is called from destructors).
class IgcRefCount2 : public IgcRefCount2__ {
 public:
  static constexpr int kPoolSize = 16;

  // The pool: a round-robin counter and 16 lazily created mutexes, never
  // destroyed. Each mutex has a cache line of its own, so that threads
  // counting objects of different mutexes do not slow each other down.
  class MutexMulti {
   public:
    constexpr MutexMulti() noexcept : counter_(0) {}
    MutexMulti(const MutexMulti&) = delete;
    MutexMulti& operator=(const MutexMulti&) = delete;

    // Steps the counter (reduced modulo 16) and returns the index reached:
    // 1 first, then 2, ..., 15, 0, 1, ...
    int nextIndex() noexcept;
    IgcMutex* next() noexcept { return at(nextIndex()); }
    IgcMutex* at(int i) noexcept { return &slots_[i].mutex; }
    int indexOf(const IgcMutex* m) const noexcept {
      for (int i = 0; i < kPoolSize; ++i)
        if (&slots_[i].mutex == m) return i;
      return -1;
    }
    int counter() const noexcept { return counter_.load(std::memory_order_relaxed); }

   private:
    struct alignas(64) Slot_ {
      constexpr Slot_() noexcept : mutex("IgcRefCount2::MutexMulti") {}
      IgcMutex mutex;
    };
    std::atomic<int32_t> counter_;
    Slot_ slots_[kPoolSize];
  };

  // The process-wide pool.
  static MutexMulti& mutexMulti() noexcept;

  IgcRefCount2() noexcept : mutex_(mutexMulti().next()) {}
  // A copy is a new object: unowned, with a pool mutex of its own choice.
  IgcRefCount2(const IgcRefCount2&) noexcept : IgcRefCount2() {}
  IgcRefCount2& operator=(const IgcRefCount2&) noexcept { return *this; }

  // refs = 1 unconditionally. Only the creator calls it.
  void adopt() noexcept;
  // False on a zombie (refs < -1); otherwise one more strong reference.
  bool tryAddRef(const void* holder = nullptr) const noexcept;
  // One more strong reference; an object whose count fell below -1 comes
  // back with 1 (true: it was taken back). Only for caches that keep objects
  // after their last strong release and serialize this with the object's
  // zombie step.
  bool addRefOrRevive() const noexcept;
  // Drops one strong reference; the last one makes the object a zombie and
  // runs lastRefReleased once, outside the mutex.
  void release() const noexcept;
  void addSoftRef() const noexcept;
  // Drops one soft reference; deletes the object, after leaving the mutex,
  // when it was the last and the object is a zombie.
  void releaseSoftRef() const noexcept;
  // Fresh-object assignment: an unowned object is adopted (refs 1), a live
  // one gets one more strong reference, a zombie is refused (false).
  bool adoptOrAddRef() const noexcept;

  // Diagnostic reads; only meaningful while no other thread counts.
  int32_t refs() const noexcept { return refsOf(counts_.load(std::memory_order_relaxed)); }
  int32_t softRefs() const noexcept { return softOf(counts_.load(std::memory_order_relaxed)); }
  bool isZombie() const noexcept { return refs() <= -2; }
  IgcMutex* mutex() const noexcept { return mutex_; }

 private:
  // The word: refs in the high 32 bits, softRefs in the low 32 bits, so that
  // adding to or taking from refs never carries into softRefs (a valid soft
  // count is never negative, so neither does a soft change into refs).
  static constexpr uint64_t kRefUnit = uint64_t(1) << 32;
  static constexpr int32_t refsOf(uint64_t w) noexcept { return static_cast<int32_t>(static_cast<uint32_t>(w >> 32)); }
  static constexpr int32_t softOf(uint64_t w) noexcept { return static_cast<int32_t>(static_cast<uint32_t>(w)); }
  static constexpr uint64_t word(int32_t refs, int32_t soft) noexcept {
    return (static_cast<uint64_t>(static_cast<uint32_t>(refs)) << 32) | static_cast<uint32_t>(soft);
  }

  mutable std::atomic<uint64_t> counts_{word(-1, 0)};
  IgcMutex* const mutex_;
};

// Carried by a class whose count is that of another IgcRefCount2 object
// sharing its lifetime; strong references to it count on that object.
class IgcRefCount2Proxy {
 public:
  explicit IgcRefCount2Proxy(IgcRefCount2* counted) noexcept : counted_(counted) {}
  IgcRefCount2Proxy(const IgcRefCount2Proxy&) = delete;
  IgcRefCount2Proxy& operator=(const IgcRefCount2Proxy&) = delete;

  IgcRefCount2* refCounted() const noexcept { return counted_; }

 private:
  IgcRefCount2* counted_;
};

// IgcSmartPointer over IgcRefCount2 objects: strong counts.
template <class T>
struct IgcRefTraits<T, std::enable_if_t<std::is_base_of_v<IgcRefCount2, T>>> {
  static const IgcRefCount2* counted(const T* p) noexcept { return p; }
  static bool addRef(const T* p) noexcept { return counted(p)->tryAddRef(); }
  static void release(const T* p) noexcept { counted(p)->release(); }
  static bool adoptOrAddRef(const T* p) noexcept { return counted(p)->adoptOrAddRef(); }
};

// IgcSmartPointer over proxied classes: strong counts of the proxy's object.
template <class T>
struct IgcRefTraits<T,
                    std::enable_if_t<std::is_base_of_v<IgcRefCount2Proxy, T> && !std::is_base_of_v<IgcRefCount2, T>>> {
  static const IgcRefCount2* counted(const T* p) noexcept {
    return static_cast<const IgcRefCount2Proxy*>(p)->refCounted();
  }
  static bool addRef(const T* p) noexcept { return counted(p)->tryAddRef(); }
  static void release(const T* p) noexcept { counted(p)->release(); }
  static bool adoptOrAddRef(const T* p) noexcept { return counted(p)->adoptOrAddRef(); }
};

// Holds one soft reference of an IgcRefCount2 object (null allowed).
template <class T>
class IgcSoftPointer {
 public:
  IgcSoftPointer() noexcept = default;
  explicit IgcSoftPointer(T* p) noexcept : p_(p) {
    if (p) counted(p)->addSoftRef();
  }
  IgcSoftPointer(const IgcSoftPointer& o) noexcept : IgcSoftPointer(o.p_) {}
  IgcSoftPointer(IgcSoftPointer&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ~IgcSoftPointer() { release(); }

  // Nothing when p is the held pointer; otherwise drops the old soft
  // reference and takes one on p (none for null).
  IgcSoftPointer& operator=(T* p) noexcept {
    if (p != p_) {
      T* old = p_;
      p_ = p;
      if (p) counted(p)->addSoftRef();
      if (old) counted(old)->releaseSoftRef();
    }
    return *this;
  }
  IgcSoftPointer& operator=(const IgcSoftPointer& o) noexcept { return *this = o.p_; }
  IgcSoftPointer& operator=(IgcSoftPointer&& o) noexcept {
    if (this != &o) {
      T* old = p_;
      p_ = o.p_;
      o.p_ = nullptr;
      if (old) counted(old)->releaseSoftRef();
    }
    return *this;
  }

  // Clears the field, then drops the soft reference.
  void release() noexcept {
    if (T* p = p_) {
      p_ = nullptr;
      counted(p)->releaseSoftRef();
    }
  }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  static const IgcRefCount2* counted(const T* p) noexcept { return p; }

  T* p_ = nullptr;
};
