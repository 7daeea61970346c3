#pragma once
// Property bags: reference-counted sets of typed values keyed by IgcKey ids
// (the properties of an image, a node, a file or a codec). A bag may have a
// parent: a lookup that misses in the bag goes on in the parent, so a bag
// can override a few values of another and inherit the rest. Removing a key
// that the bag inherits puts a hider item into the bag, which masks the
// parent's value. Each bag has its own light reader/writer lock.
//
// An item pointer returned by find stays valid only while nobody puts or
// removes that key in the bag that holds it and that bag lives: fill a bag
// before it is shared, or keep its writers and readers apart.
//
// Values are IgcBagItemT_<T> items; the type of a key's value is agreed
// between its writers and readers. The typed lookup IgcBagItemRef<T> checks
// the item it finds: an item of another type raises IgcEx_LogicError and
// leaves the reference as it was.

#include <atomic>
#include <cstdint>
#include <ostream>

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcBuf.h"
#include "Igc/IgcDumpable.h"
#include "Igc/IgcException.h"
#include "Igc/IgcHashT.h"
#include "Igc/IgcListT.h"
#include "Igc/IgcLockLite.h"
#include "Igc/IgcPath.h"
#include "Igc/IgcPow2.h"
#include "Igc/IgcRect.h"
#include "Igc/IgcRefCount.h"
#include "Igc/IgcString.h"
#include "Igc/IgcXY.h"

// How a value type is dumped: IgcBagValue<T>::dump(stream, level, context)
// writes the dump prefix, the value and a line end. The core's value types
// are below; a layer that stores its own type in bags supplies the
// specialisation next to the type.
template <class T>
struct IgcBagValue;

// One entry of a bag; its id is the key id.
class IgcBagItem_ : public IgcIdNode, public IgcDumpable, public IgcAllocPoolCDT {
 public:
  explicit IgcBagItem_(int keyId) noexcept : IgcIdNode(keyId) {}
  ~IgcBagItem_() override = default;
  IgcBagItem_(const IgcBagItem_&) = delete;
  IgcBagItem_& operator=(const IgcBagItem_&) = delete;

  int keyId() const noexcept { return id(); }
  // A new item of the same key with an equal value (shared parts take one
  // more reference), in no table.
  virtual IgcBagItem_* clone() const = 0;
  // The dump prefix, the value and a line end.
  virtual void dumpValue(std::ostream& os, int level, IgcDumpContext context) const = 0;
  virtual bool isHider() const noexcept { return false; }

  // One line for the item: at level 0 only keys with a description; at level
  // 1 the key's name left-aligned in 30 columns; the description
  // right-aligned in 26 columns and ": "; then the value.
  void dump(std::ostream& os, int level, IgcDumpContext context) const override;
};

template <class T>
class IgcBagItemT_ : public IgcBagItem_ {
 public:
  IgcBagItemT_(int keyId, const T& value) : IgcBagItem_(keyId), value_(value) {}

  const T& value() const noexcept { return value_; }
  T& value() noexcept { return value_; }

  IgcBagItem_* clone() const override { return new IgcBagItemT_<T>(keyId(), value_); }
  void dumpValue(std::ostream& os, int level, IgcDumpContext context) const override {
    IgcBagValue<T>::dump(os, level, context, value_);
  }

 private:
  T value_;
};

// Hides the key of a parent: find through the bag answers null.
class IgcBagItemHider_ final : public IgcBagItem_ {
 public:
  explicit IgcBagItemHider_(int keyId) noexcept : IgcBagItem_(keyId) {}
  IgcBagItem_* clone() const override { return new IgcBagItemHider_(keyId()); }
  // The dump prefix and " NULL ", then a line end.
  void dumpValue(std::ostream& os, int level, IgcDumpContext context) const override;
  bool isHider() const noexcept override { return true; }
};

// The concrete item class of a value type: IgcBagItem_<suffix>.
#define IGC_BAG_ITEM(Name, T)                            \
  class Name final : public IgcBagItemT_<T> {            \
   public:                                               \
    Name(int keyId, const T& value) : IgcBagItemT_<T>(keyId, value) {} \
  }

class IgcBag : public IgcRefCount, public IgcDumpable, public IgcAllocPoolCDT {
 public:
  // A new empty bag (count 1) holding one reference to the parent, if any.
  static IgcSmartPointer<IgcBag> create(const IgcBag* parent = nullptr);

  // The first item of the key in this bag or its ancestors; null when there
  // is none or the first one found is a hider. No reference is taken.
  IgcBagItem_* find(int keyId) const;
  // Takes ownership of the item (which leaves any table it is in) and puts
  // it under its key, deleting this bag's own item of that key. Parents are
  // never changed.
  void put(IgcBagItem_* item);
  // Makes the key absent for lookups through this bag: a hider when the key
  // has a value in this bag or an ancestor; nothing (and no allocation)
  // when nobody has it or it is hidden already.
  void remove(int keyId);

  // The ids of this bag's and its ancestors' items (hiders included),
  // ascending, each once.
  IgcKeyList keys() const;

  // "{", then each key visible through the bag in ascending id order one
  // indent level deeper, then "}"; each line with the dump prefix.
  void dump(std::ostream& os, int level, IgcDumpContext context) const override;

  const IgcBag* parent() const noexcept { return parent_.get(); }
  // Replaces the parent (one reference on the new one, the old one
  // released; the same parent changes nothing). Lookups read the parent
  // without the lock: only while the bag is not shared yet.
  void setParent(const IgcBag* parent) noexcept {
    if (parent != parent_.get()) parent_ = parent;
  }
  // Items of this bag itself (hiders included).
  int ownCount() const;

  // The owner marks the bag complete once it has described what it
  // describes; puts are still accepted afterwards.
  void setLocked() noexcept { locked_.store(true, std::memory_order_release); }
  bool isLocked() const noexcept { return locked_.load(std::memory_order_acquire); }

 private:
  explicit IgcBag(const IgcBag* parent) noexcept : parent_(const_cast<IgcBag*>(parent)) {}
  ~IgcBag() override;

  // This bag's own item of the key (hiders included), under its read lock.
  IgcBagItem_* findOwn(int keyId) const;
  // False while nothing was ever put: such a bag is passed over without its
  // lock (the map's array itself is read only under the lock).
  bool mayHaveItems() const noexcept { return hasHadItems_.load(std::memory_order_acquire); }

  IgcIdMap items_;
  mutable IgcLockLite lock_;
  IgcSmartPointer<const IgcBag> parent_;
  std::atomic<bool> locked_{false};
  std::atomic<bool> hasHadItems_{false};
};

// "Internal Logic Error: IgcBag item of another type for key %s".
class IgcEx_BagItemType : public IgcEx_LogicError {
 public:
  IgcEx_BagItemType(IgcWhere* where, int keyId) noexcept;
};

// A typed result holder: the item of a key as an IgcBagItemT_<T>, null when
// the key is absent or hidden. It holds no reference and no lock.
template <class T>
class IgcBagItemRef {
 public:
  IgcBagItemRef() noexcept = default;

  // With a bag: the bag's find for the key. An item that does not hold a T
  // raises IgcEx_BagItemType and leaves the reference unchanged. A null bag
  // leaves it unchanged.
  IgcBagItemRef& lookup(int keyId, const IgcBag* bag) {
    if (!bag) return *this;
    IgcBagItem_* found = bag->find(keyId);
    if (!found) {
      item_ = nullptr;
      return *this;
    }
    auto* typed = dynamic_cast<IgcBagItemT_<T>*>(found);
    if (!typed) throw new IgcEx_BagItemType(IgcNewWhere("IgcBag", __LINE__), keyId);
    item_ = typed;
    return *this;
  }

  IgcBagItemT_<T>* get() const noexcept { return item_; }
  explicit operator bool() const noexcept { return item_ != nullptr; }

 private:
  IgcBagItemT_<T>* item_ = nullptr;
};

// The value of a key through a bag, or the fallback when the bag is null or
// the key absent or hidden; another type raises as IgcBagItemRef does.
template <class T>
T IgcBagValueOr(const IgcBag* bag, int keyId, const T& fallback) {
  IgcBagItemRef<T> ref;
  ref.lookup(keyId, bag);
  return ref ? ref.get()->value() : fallback;
}

// The core's value types and their dumps.
template <>
struct IgcBagValue<bool> {
  static void dump(std::ostream& os, int, IgcDumpContext c, bool v) { IgcDumpInt(os, c, v ? 1 : 0); }
};
template <>
struct IgcBagValue<int> {
  static void dump(std::ostream& os, int, IgcDumpContext c, int v) { IgcDumpInt(os, c, v); }
};
template <>
struct IgcBagValue<double> {
  static void dump(std::ostream& os, int, IgcDumpContext c, double v) { IgcDumpDouble(os, c, v); }
};
template <>
struct IgcBagValue<IgcSmartPointer<IgcBufBase>> {
  // The byte-buffer dump; "(null)" for an empty pointer.
  static void dump(std::ostream& os, int level, IgcDumpContext c, const IgcSmartPointer<IgcBufBase>& v);
};
template <>
struct IgcBagValue<IgcXY> {
  static void dump(std::ostream& os, int, IgcDumpContext c, const IgcXY& v) { IgcXYDump(os, c, v); }
};
template <>
struct IgcBagValue<IgcFXY> {
  static void dump(std::ostream& os, int, IgcDumpContext c, const IgcFXY& v) { IgcFXYDump(os, c, v); }
};
template <>
struct IgcBagValue<IgcRect> {
  static void dump(std::ostream& os, int, IgcDumpContext c, const IgcRect& v) { IgcRectDump(os, c, v); }
};
template <>
struct IgcBagValue<IgcPow2> {
  static void dump(std::ostream& os, int, IgcDumpContext c, const IgcPow2& v) { IgcPow2Dump(os, c, v); }
};
template <>
struct IgcBagValue<IgcPath> {
  static void dump(std::ostream& os, int, IgcDumpContext c, const IgcPath& v) { IgcPathDump(os, c, v); }
};
template <>
struct IgcBagValue<IgcString> {
  static void dump(std::ostream& os, int, IgcDumpContext c, const IgcString& v) { IgcStringDump(os, c, v); }
};

IGC_BAG_ITEM(IgcBagItem_bool, bool);
IGC_BAG_ITEM(IgcBagItem_int, int);
IGC_BAG_ITEM(IgcBagItem_double, double);
IGC_BAG_ITEM(IgcBagItem_IgcBufBase_Ptr, IgcSmartPointer<IgcBufBase>);
IGC_BAG_ITEM(IgcBagItem_IgcXY, IgcXY);
IGC_BAG_ITEM(IgcBagItem_IgcFXY, IgcFXY);
IGC_BAG_ITEM(IgcBagItem_IgcRect, IgcRect);
IGC_BAG_ITEM(IgcBagItem_IgcPow2, IgcPow2);
IGC_BAG_ITEM(IgcBagItem_IgcPath, IgcPath);
IGC_BAG_ITEM(IgcBagItem_IgcString, IgcString);
