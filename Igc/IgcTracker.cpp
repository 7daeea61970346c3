/*
 * Keeps a process-wide list of named counters and prints them as a table. registerTracker links a
 * small node for the tracker into the list and the destructor takes it out; gListSpin guards both
 * the list and each tracker's node_. A dump copies the matching nodes into a private list under
 * the lock, then sorts and prints that copy without it. The copy still points at the live
 * trackers, so they must outlive the dump.
 */
#include "Igc/IgcTracker.h"

#include <cxxabi.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iomanip>
#include <typeinfo>

#include "Igc/IgcException.h"
#include "Igc/IgcMisc.h"

namespace {

using TrackerRoot = IgcDq<IgcTracker__, IgcTrackerCmp, IgcTracker___d>;

// The registered trackers, made on first use, guarded by gListSpin.
constinit IgcSpinWord gListSpin{0};
TrackerRoot* gList = nullptr;

constinit std::atomic<bool> gExplained{false};
constinit std::atomic<int> gDumpCount{0};

struct TypeText {
  int type;
  const char* text;
};

constexpr TypeText kNames[] = {
    {2, "Resource"},       {4, "Object"},         {8, "Memory"},         {16, "ObjectBytes"},  {32, "Virtual"},
    {64, "Raster"},        {128, "I/O"},          {256, "Intermediate"}, {512, "Internal"},    {1024, "System"},
    {4096, "Ratio"},       {8192, "RealTime"},    {16384, "Frequency"},  {32768, "Aggregate"}, {65536, "OsHandle"},
    {131072, "IgcHandle"}, {262144, "MacHandle"},
};

constexpr TypeText kDescriptions[] = {
    {2, "Resource accounting; can be anything precious"},
    {4, "Object instance counts and total bytes, "},
    {8, "General memory"},
    {16, "Dynamic object bytes, precise with no double-counting"},
    {32, "I/O throughput, latency, burst (network?)"},
    {64, "Raster data related quantities"},
    {128, "Virtual memory, either provided by the O.S. or our own."},
    {256, "Internal, not for general consumption"},
    {512, "System data, may not be user-friendly"},
    {1024, "Intermediate term in a calculation"},
    {4096, "Ratio of two variables (or a variable and a constant)"},
    {8192, "Frequency (e.g. kHz; relating to time)"},
    {16384, "Real-time quantities"},
    {32768, "Aggregate (average,sum) of N values"},
    {65536, "O.S. Handle; can be file, thread, socket, semaphore, etc."},
    {131072, "Igc flavor of memory handle"},
    {262144, "Mac flavor of memory handle"},
};

// Matches the whole type value, not single bits: a type with two flags set finds no row and gets
// the fallback text.
template <std::size_t N>
const char* lookup(const TypeText (&table)[N], int type, const char* otherwise) noexcept {
  for (const TypeText& row : table)
    if (row.type == type) return row.text;
  return otherwise;
}

// Call with gListSpin held, because the test and the creation are not atomic.
TrackerRoot& list() {
  if (!gList) gList = new TrackerRoot();  // process lifetime
  return *gList;
}

// A double as a 64-bit integer, toward zero, saturated.
long long toInteger(double v) noexcept {
  // Converting a NaN or an out-of-range double to an integer is undefined, so those cases are
  // settled before the cast. The bounds are 2 to the power of 63 either way.
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return 9223372036854775807LL;
  if (v <= -9.2233720368547758e18) return -9223372036854775807LL - 1;
  return static_cast<long long>(v);
}

const char* skipBlanks(const char* s) noexcept {
  while (*s == ' ' || *s == '\t') ++s;
  return s;
}

// The dump's class name: the type's name without a leading "class " and a
// trailing "_Static".
std::string className(const IgcTracker& t) {
  int status = 0;
  const char* mangled = typeid(t).name();
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : mangled;
  // The demangler's buffer comes from malloc; the name has been copied out of it by now, and free
  // accepts null after a failure.
  std::free(demangled);
  if (name.rfind("class ", 0) == 0) name.erase(0, 6);
  const std::string suffix = "_Static";
  if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
    name.erase(name.size() - suffix.size());
  return name;
}

constexpr const char* kExplanation =
    "IgcTracker::Dump Info\n---------------------------\nDumps the following for each Tracker instance:\n    class   "
    "The type name of the tracker class\n    #id     The dump ID number\n    name    The name string provided to the "
    "Tracker\n    value   The current value of the tracker\n    [v2]    The secondary value (highWater) of the "
    "tracker\n    [v3]    The tertiary value (incs) of the tracker\n    [v4]    The v4 value (decs/unit size) of the "
    "tracker\n    [v5]    The v5 value (unit count) of the tracker\n";

}  // namespace

// ---- types ----

const char* IgcTracker_types::typeName(int type) noexcept { return lookup(kNames, type, "Counter"); }

const char* IgcTracker_types::typeDescription(int type) noexcept {
  return lookup(kDescriptions, type, "Simple counters, with inc, dec, and highWater.");
}

// ---- trackers ----

IgcTracker::~IgcTracker() { unregisterTracker(); }

const char* IgcTracker::name() const {
  nameOnce_.call([this] { name_ = buildName(); });
  // A tracker without a name gives null here, which keeps it out of each snapshot and so out of
  // the dump. The pointer refers to name_ and dies with the tracker.
  return name_.empty() ? nullptr : name_.c_str();
}

void IgcTracker::registerTracker() {
  // Allocated before the lock is taken, so a slow or failing node allocation does not happen while
  // other threads spin.
  IgcTracker__* node = new IgcTracker__(this);
  IgcSpinLockHold hold(gListSpin);
  if (node_) {
    hold.release();
    delete node;
    return;
  }
  node_ = node;
  list().append(node);
}

void IgcTracker::unregisterTracker() noexcept {
  IgcTracker__* node;
  {
    IgcSpinLockHold hold(gListSpin);
    node = node_;
    if (!node) return;
    node->unlink();
    node_ = nullptr;
  }
  delete node;
}

bool IgcTracker::isRegistered() const noexcept {
  IgcSpinLockHold hold(gListSpin);
  return node_ != nullptr;
}

std::string IgcTracker::formatValue(int format, double v) {
  char text[96];
  const char* sign = v < 0 ? "-" : "";
  // Rounding works on the magnitude with the sign printed apart, so -x rounds like x.
  double m = std::fabs(v);
  switch (format) {
    case Hex:
      std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(toInteger(v)));
      break;
    case Bytes: {
      char bytes[IgcFormatBytesSize];
      return IgcFormatBytes(bytes, toInteger(v));
    }
    case Fixed:
      std::snprintf(text, sizeof text, "%f", v);
      break;
    case Scientific:
      std::snprintf(text, sizeof text, "%e", v);
      break;
    case Percent:
      std::snprintf(text, sizeof text, "%.2f%%", v);
      break;
    case Frequency:
      // From 500 up the value is shown in kHz to one decimal, below that in Hz to two: 1234 gives
      // 1.2kHz and 59.944 gives 59.94Hz.
      if (m >= 500)
        std::snprintf(text, sizeof text, "%s%g%s", sign, std::floor(m / 100 + 0.5) / 10, "kHz");
      else
        std::snprintf(text, sizeof text, "%s%g%s", sign, std::floor(m * 100 + 0.5) / 100, "Hz");
      break;
    case Duration: {
      // The value is in seconds and is cut, not rounded, to tenths: 75.38 gives 753 and prints as
      // 01:15.3. From 3600 seconds the tenths are dropped, and 3725 prints as 01:02:05.
      long long tenths = toInteger(m * 10);
      long long whole = tenths / 10;
      if (whole < 3600)
        std::snprintf(text, sizeof text, "%s%02d:%02d.%1d", sign, int(whole / 60), int(whole % 60), int(tenths % 10));
      else
        std::snprintf(text, sizeof text, "%s%02lld:%02d:%02d", sign, whole / 3600, int(whole / 60 % 60),
                      int(whole % 60));
      break;
    }
    case Milliseconds:
      std::snprintf(text, sizeof text, "%lldms.", toInteger(v));
      break;
    case Integer:
    case Integer8:
    default:
      std::snprintf(text, sizeof text, "%8lld", toInteger(v));
      break;
  }
  return text;
}

void IgcTracker::printValues(std::ostream& os, bool detailed) const {
  int n = detailed ? valueCount() : 1;
  if (n > kMaxValues) n = kMaxValues;
  for (int i = 0; i < n; ++i) os << ' ' << std::setw(8) << formatValue(format_, value(i));
}

void* IgcTracker__::operator new(std::size_t size) {
  if (void* p = std::malloc(size)) return p;
  IgcRaiseAlloc();
}

void IgcTracker__::operator delete(void* p) noexcept { std::free(p); }

// ---- order and selection ----

bool IgcTrackerCmp::operator()(const IgcTracker& a, const IgcTracker& b) const {
  const char* na = a.name();
  const char* nb = b.name();
  if (!na || !nb) {
    if (na != nb) return !na;  // the one without a name first
  } else {
    // tolower needs values in the unsigned char range; a plain char above 127 could be negative.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(skipBlanks(na));
    const unsigned char* q = reinterpret_cast<const unsigned char*>(skipBlanks(nb));
    for (;; ++p, ++q) {
      int c = std::tolower(*p);
      int d = std::tolower(*q);
      if (c != d) return c < d;
      if (c == 0) break;
    }
  }
  // Names that match apart from case and leading blanks end up here, as do two missing names. The
  // address then decides, so two distinct trackers never compare equal. std::less orders unrelated
  // pointers, which the built-in < does not promise.
  return std::less<const IgcTracker*>()(&a, &b);
}

bool IgcTrackerCmp::operator()(const IgcTracker__& a, const IgcTracker__& b) const {
  return (*this)(*a.tracker(), *b.tracker());
}

bool IgcTrackerSelector::accept(const IgcTracker& tracker) const { return tracker.name() != nullptr; }

bool IgcTrackerSelector_Flags::accept(const IgcTracker& tracker) const {
  unsigned t = static_cast<unsigned>(tracker.type());
  unsigned m = static_cast<unsigned>(mask);
  unsigned w = static_cast<unsigned>(want);
  // True when a wanted bit inside mask is set in the type, or a wanted bit outside mask is clear
  // in it. The dump's mask -513 leaves out bit 512: type 512 fails both tests and is rejected,
  // while 516 passes by its bit 4 and 0 by its clear bit 512.
  bool yes = (m & w & t) != 0 || (~m & ~t & w) != 0;
  return invert ? !yes : yes;
}

// ---- snapshot and dump ----

IgcTrackerList::IgcTrackerList(const IgcTrackerSelector& selector) {
  IgcSpinLockHold hold(gListSpin);
  if (!gList) return;
  for (IgcTracker__& node : *gList) {
    IgcTracker* t = node.tracker();
    // name() may build the name right here under gListSpin, so buildName must not register or
    // remove trackers.
    if (t->name() && selector.accept(*t)) append(new IgcTracker__(t));
  }
}

int IgcTrackerList_Static::dumpCount() noexcept { return gDumpCount.load(std::memory_order_relaxed); }

void IgcTrackerList_Static::dump(std::ostream& os, const char* title, bool detailed) {
  // exchange lets one dump in the process print the explanation, even if two threads start
  // together.
  if (!gExplained.exchange(true)) os << kExplanation;
  IgcTrackerList trackers(IgcTrackerSelector_Flags(-513, -1, false));
  trackers.sort();
  int count = 0;
  for (IgcTracker__& node : trackers) {
    const IgcTracker& t = *node.tracker();
    if (count == 0) {
      // The heading and a new dump number come with the first tracker; an empty snapshot uses up
      // neither.
      count = gDumpCount.fetch_add(1) + 1;
      os << "IgcTracker::Dump: " << count << " : " << (title ? title : "") << '\n';
      os << std::left << std::setw(15) << "class"
         << " "
         << "#id    " << std::setw(35) << "name"
         << " " << std::setw(8) << "value";
      if (detailed) os << std::setw(8) << "v2" << std::setw(8) << "v3" << std::setw(8) << "v4" << std::setw(8) << "v5";
      os << std::right << '\n';
    }
    // count is the dump's number, the same on each row. name() cannot be null here, as the
    // snapshot left unnamed trackers out.
    os << std::left << std::setw(20) << (className(t) + ":") << "#" << std::right << std::setw(4) << count << " "
       << std::left << std::setw(40) << t.name() << std::right;
    t.printValues(os, detailed);
    os << '\n';
  }
  os.flush();
}
