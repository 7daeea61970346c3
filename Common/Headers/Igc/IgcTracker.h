#pragma once
// Trackers: named statistics counters in one process-wide list, with filters
// by type, an order by name and a text dump. The engine registers none; the
// facility is here for diagnostics built on it.

#include <cstdint>
#include <ostream>
#include <string>

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcDq.h"
#include "Igc/IgcMutex.h"

class IgcTracker;
class IgcTracker__;

// Tracker types: flag bits with a short name for the dump and a description.
// The two lookups are separate tables (they pair differently for some bits).
class IgcTracker_types {
 public:
  // The type the dump leaves out.
  static constexpr int kDumpExcludedType = 512;

  // The short name of a type ("Counter" for any type not in the table).
  static const char* typeName(int type) noexcept;
  // The description of a type ("Simple counters, with inc, dec, and
  // highWater." for any type not in the table).
  static const char* typeDescription(int type) noexcept;
};

// A tracker: a name (built on first request), a type and up to five values
// (value, high water, increments, decrements or unit size, unit count).
class IgcTracker : public IgcTracker_types {
 public:
  static constexpr int kMaxValues = 5;

  // Value formats of the dump.
  enum Format {
    Integer = 0,      // an integer in width 8
    Hex = 1,          // "0x" and hexadecimal
    Bytes = 2,        // a byte size as text (IgcFormatBytes)
    Fixed = 3,        // fixed-point
    Scientific = 4,   // scientific
    Integer8 = 5,     // an integer in width 8
    Percent = 6,      // fixed-point with two decimals and "%"
    Frequency = 7,    // "%s%g%s": kHz rounded to tenths from 500 up, else Hz rounded to hundredths
    Duration = 8,     // seconds as mm:ss.t below an hour, hh:mm:ss from an hour up
    Milliseconds = 9  // the value and "ms."
  };

  explicit IgcTracker(int type, int format = Integer) noexcept : type_(type), format_(format) {}
  // Takes the tracker out of the list when it is registered.
  virtual ~IgcTracker();
  IgcTracker(const IgcTracker&) = delete;
  IgcTracker& operator=(const IgcTracker&) = delete;

  int type() const noexcept { return type_; }
  int format() const noexcept { return format_; }
  // The name, built by buildName on the first request; null when it has none.
  const char* name() const;

  // How many values the tracker has (1 to 5) and value i of them.
  virtual int valueCount() const noexcept { return 1; }
  virtual double value(int index) const noexcept = 0;
  // The values for the dump: the first one, or all of them for the detailed
  // form, each after a blank in width 8 in the tracker's format.
  virtual void printValues(std::ostream& os, bool detailed) const;

  // One value as text in a format.
  static std::string formatValue(int format, double value);

  // Appends the tracker's node at the tail of the process-wide list.
  void registerTracker();
  void unregisterTracker() noexcept;
  bool isRegistered() const noexcept;

 protected:
  // The name; "" for a tracker without a name.
  virtual std::string buildName() const = 0;

 private:
  friend class IgcTrackerList;
  mutable IgcOnce nameOnce_;
  mutable std::string name_;
  IgcTracker__* node_ = nullptr;
  int type_;
  int format_;
};

// Orders trackers by name, case-insensitively after leading blanks and
// tabs, equal names by their place in memory; a tracker without a name first.
class IgcTrackerCmp : public IgcTracker_types {
 public:
  bool operator()(const IgcTracker& a, const IgcTracker& b) const;
  bool operator()(const IgcTracker__& a, const IgcTracker__& b) const;
};

struct IgcTracker___d {};

// A registration node (runtime-library memory) pointing at its tracker.
class IgcTracker__ : public IgcDqNode<IgcTracker__, IgcTrackerCmp, IgcTracker___d> {
 public:
  explicit IgcTracker__(IgcTracker* tracker) noexcept : tracker_(tracker) {}
  IgcTracker* tracker() const noexcept { return tracker_; }

  static void* operator new(std::size_t size);
  static void operator delete(void* p) noexcept;

 private:
  IgcTracker* tracker_;
};

class IgcTrackerSelector {
 public:
  virtual ~IgcTrackerSelector() = default;
  // True when the tracker has a name.
  virtual bool accept(const IgcTracker& tracker) const;
};

// Accepts a tracker of type t when (mask & want & t) != 0 or
// (~mask & ~t & want) != 0; the answer negated when invert is set.
class IgcTrackerSelector_Flags : public IgcTrackerSelector, public IgcTracker_types {
 public:
  IgcTrackerSelector_Flags(int mask, int want, bool invert) noexcept : mask(mask), want(want), invert(invert) {}
  bool accept(const IgcTracker& tracker) const override;

  int mask;
  int want;
  bool invert;
};

class IgcTrackerList_Static {
 public:
  // The dump: the explanation once per process, then, when any tracker is
  // printed, the dump's header and one line per named tracker (all but
  // those of type 512) sorted by IgcTrackerCmp.
  static void dump(std::ostream& os, const char* title, bool detailed = false);
  // The dumps made so far.
  static int dumpCount() noexcept;
};

// A snapshot, taken under the list's spin flag, of new nodes for the
// registered trackers that have a name and that the selector accepts. The
// trackers must outlive the snapshot.
class IgcTrackerList : public IgcTrackerList_Static,
                       public IgcDq<IgcTracker__, IgcTrackerCmp, IgcTracker___d>,
                       public IgcAllocPool {
 public:
  explicit IgcTrackerList(const IgcTrackerSelector& selector);
};
