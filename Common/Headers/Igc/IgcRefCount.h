#pragma once
// Intrusive reference counting with one interlocked count, and the owning
// pointer over counted objects.

#include <atomic>
#include <cstdint>

class IgcRefCount_types {};

// count: -1 unowned (as constructed), n >= 1 held n times, -2 being deleted.
class IgcRefCount : public IgcRefCount_types {
 public:
  IgcRefCount() noexcept = default;
  IgcRefCount(const IgcRefCount&) noexcept {}
  IgcRefCount& operator=(const IgcRefCount&) noexcept { return *this; }
  virtual ~IgcRefCount() = default;

  void adopt() noexcept { count_.store(1, std::memory_order_relaxed); }
  void addRef() const noexcept { count_.fetch_add(1, std::memory_order_acq_rel); }
  void release() const noexcept {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      count_.store(-2, std::memory_order_relaxed);
      delete this;
    }
  }
  void release(const void* /*holder*/) const noexcept { release(); }
  // Acquire: a holder that reads 1 sees every write of the holders gone before.
  int32_t refCount() const noexcept { return count_.load(std::memory_order_acquire); }
  bool isUnowned() const noexcept { return refCount() == -1; }
  // Fresh-object assignment: adopts an unowned object (count 1), adds a
  // reference to an owned one.
  void adoptOrAddRef() const noexcept {
    if (isUnowned())
      count_.store(1, std::memory_order_relaxed);
    else
      addRef();
  }

 private:
  mutable std::atomic<int32_t> count_{-1};
};

// How an owning pointer counts T. The default serves IgcRefCount objects.
template <class T, class = void>
struct IgcRefTraits {
  static const IgcRefCount* counted(const T* p) noexcept { return p; }
  static bool addRef(const T* p) noexcept {
    counted(p)->addRef();
    return true;
  }
  static void release(const T* p) noexcept { counted(p)->release(); }
  // Fresh-object assignment: adopt an unowned object, share an owned one.
  static bool adoptOrAddRef(const T* p) noexcept {
    counted(p)->adoptOrAddRef();
    return true;
  }
};

// Owns one reference of the object it points at (null allowed).
template <class T>
class IgcSmartPointer {
 public:
  using Traits = IgcRefTraits<T>;

  IgcSmartPointer() noexcept = default;
  // From a raw pointer: adopts a fresh (unowned) object, shares an owned one.
  IgcSmartPointer(T* p) noexcept {  // NOLINT(google-explicit-constructor)
    if (p && Traits::adoptOrAddRef(p)) p_ = p;
  }
  IgcSmartPointer(const IgcSmartPointer& o) noexcept { set(o.p_); }
  IgcSmartPointer(IgcSmartPointer&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  template <class U>
  IgcSmartPointer(const IgcSmartPointer<U>& o) noexcept {  // NOLINT(google-explicit-constructor)
    set(o.get());
  }
  ~IgcSmartPointer() { release(); }

  IgcSmartPointer& operator=(const IgcSmartPointer& o) noexcept {
    assign(o.p_);
    return *this;
  }
  IgcSmartPointer& operator=(IgcSmartPointer&& o) noexcept {
    if (this != &o) {
      T* old = p_;
      p_ = o.p_;
      o.p_ = nullptr;
      if (old) Traits::release(old);
    }
    return *this;
  }
  // Fresh-object assignment. The new object is referenced before the old
  // one is released, so the old object may be the new one's only owner.
  IgcSmartPointer& operator=(T* p) noexcept {
    if (p != p_) {
      T* old = p_;
      p_ = p && Traits::adoptOrAddRef(p) ? p : nullptr;
      if (old) Traits::release(old);
    }
    return *this;
  }

  // Fills an empty holder with one more reference.
  void set(T* p) noexcept {
    if (p && Traits::addRef(p)) p_ = p;
  }
  // Shares p (one more reference) unless it is already held; the new
  // reference is taken before the old one is dropped.
  bool assign(T* p) noexcept {
    if (p != p_) {
      T* old = p_;
      p_ = p && Traits::addRef(p) ? p : nullptr;
      if (old) Traits::release(old);
    }
    return p_ != nullptr;
  }
  void release() noexcept {
    if (T* p = p_) {
      p_ = nullptr;
      Traits::release(p);
    }
  }
  // Takes over one reference the caller already holds (none for null).
  static IgcSmartPointer adopting(T* counted) noexcept {
    IgcSmartPointer s;
    s.p_ = counted;
    return s;
  }
  // Gives up ownership without releasing.
  T* detach() noexcept {
    T* p = p_;
    p_ = nullptr;
    return p;
  }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

template <class T, class U>
bool operator==(const IgcSmartPointer<T>& a, const IgcSmartPointer<U>& b) noexcept {
  return a.get() == b.get();
}
