/*
 * Reports processors, memory and time from system calls and the kernel's text files. For memory,
 * memoryStatusUnder reads the machine's figures, then cgroupLimit finds the process's groups
 * through memoryHierarchies and lets readGroup keep the tightest limit, which caps those figures.
 * The file helpers return false for what they cannot open or find, and the callers then fall back
 * to other sources or defaults. The processor override is the only state kept between calls.
 */
#include "Platform/PlatSystem.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Plat {

// ---- processors ----

namespace {
// 0 means no override; setCpuCountOverride stores negative numbers as 0 too.
std::atomic<int> cpuOverride{0};
}

int cpuCount() noexcept {
  int forced = cpuOverride.load(std::memory_order_relaxed);
  if (forced > 0) return forced;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  // Reached when the affinity mask cannot be read, for example because the kernel's mask is larger
  // than cpu_set_t.
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

void setCpuCountOverride(int n) noexcept { cpuOverride.store(n > 0 ? n : 0, std::memory_order_relaxed); }

// ---- memory ----

namespace {

// The largest value, so a real limit always compares below it.
constexpr std::uint64_t kUnlimited = ~0ull;

// The whole of a small file, or false.
bool readFile(const std::string& path, std::string* out) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  out->clear();
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out->append(buf, static_cast<std::size_t>(n));
    // Checked after the append, so the text can pass 1 MiB by up to one buffer before reading
    // stops.
    if (out->size() > (1u << 20)) break;
  }
  close(fd);
  return true;
}

// A number of bytes from a cgroup control file: "max" is unlimited.
bool readLimit(const std::string& path, std::uint64_t* value) {
  std::string text;
  if (!readFile(path, &text)) return false;
  // Only the first three characters are compared, because the file's text ends in a newline.
  if (text.compare(0, 3, "max") == 0) {
    *value = kUnlimited;
    return true;
  }
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  // Text without a leading number, or a number that overflows, is a failure and leaves the value
  // untouched.
  if (end == text.c_str() || errno != 0) return false;
  *value = v;
  return true;
}

// The value of "key N" in a key/value listing (memory.stat) or "Key: N kB"
// (meminfo); false when absent.
bool findValue(const std::string& text, const char* key, std::uint64_t* value) {
  std::size_t klen = std::strlen(key);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    // The key must start the line and be followed by a blank or colon, so Cached does not match
    // SwapCached. The number parser skips the blanks after the colon.
    if (eol - pos > klen && text.compare(pos, klen, key) == 0 && (text[pos + klen] == ' ' || text[pos + klen] == ':')) {
      *value = std::strtoull(text.c_str() + pos + klen + 1, nullptr, 10);
      return true;
    }
    pos = eol + 1;
  }
  return false;
}

// The path comes from the process's group list, mount and root from its mount table. The root
// stays empty when no mount matched.
struct Hierarchy {
  bool v2;
  std::string path;   // the group's path inside its hierarchy
  std::string mount;  // where the hierarchy is mounted
  std::string root;   // the hierarchy's folder shown at that mount
};

// Splits a line into blank-separated fields.
void fields(const std::string& line, std::string out[], int max, int* count) {
  int n = 0;
  std::size_t pos = 0;
  while (n < max && pos < line.size()) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    // Trailing blanks end the split without adding an empty field.
    if (pos >= line.size()) break;
    std::size_t end = line.find(' ', pos);
    if (end == std::string::npos) end = line.size();
    out[n++] = line.substr(pos, end - pos);
    pos = end;
  }
  *count = n;
}

// Compares whole entries of a comma-separated list: memory is found in cpu,memory but not in
// memory_x.
bool hasOption(const std::string& options, const char* name) {
  std::size_t pos = 0;
  std::size_t len = std::strlen(name);
  while (pos <= options.size()) {
    std::size_t end = options.find(',', pos);
    if (end == std::string::npos) end = options.size();
    if (end - pos == len && options.compare(pos, len, name) == 0) return true;
    pos = end + 1;
  }
  return false;
}

// The memory hierarchies of the calling process: the v2 group and the v1
// memory group, each with its mount.
int memoryHierarchies(const std::string& root, Hierarchy out[2]) {
  std::string groups, mounts;
  if (!readFile(root + "/proc/self/cgroup", &groups)) return 0;
  // A failure here is tolerated: with no mount lines, the usual mount points below are used.
  readFile(root + "/proc/self/mountinfo", &mounts);
  int n = 0;
  std::size_t pos = 0;
  while (pos < groups.size() && n < 2) {
    std::size_t eol = groups.find('\n', pos);
    if (eol == std::string::npos) eol = groups.size();
    std::string line = groups.substr(pos, eol - pos);
    pos = eol + 1;
    std::size_t c1 = line.find(':');
    std::size_t c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
    if (c2 == std::string::npos) continue;
    std::string controllers = line.substr(c1 + 1, c2 - c1 - 1);
    // A v2 line looks like 0::/app, with number 0 and no controllers; a v1 line like
    // 5:memory:/app. The rest after the second colon is the group's path.
    bool v2 = line.compare(0, c1, "0") == 0 && controllers.empty();
    if (!v2 && !hasOption(controllers, "memory")) continue;
    Hierarchy h{v2, line.substr(c2 + 1), std::string(), std::string()};
    // Its mount: fstype cgroup2, or cgroup with the memory option.
    std::size_t mpos = 0;
    while (mpos < mounts.size()) {
      std::size_t meol = mounts.find('\n', mpos);
      if (meol == std::string::npos) meol = mounts.size();
      std::string mline = mounts.substr(mpos, meol - mpos);
      mpos = meol + 1;
      // The number of optional fields before this separator varies, so each side is split on its
      // own: root and mount point are the fourth and fifth on the left, type and options the first
      // and third on the right.
      std::size_t dash = mline.find(" - ");
      if (dash == std::string::npos) continue;
      std::string left[6], right[3];
      int nl, nr;
      fields(mline.substr(0, dash), left, 6, &nl);
      fields(mline.substr(dash + 3), right, 3, &nr);
      if (nl < 5 || nr < 1) continue;
      bool match = v2 ? right[0] == "cgroup2" : (right[0] == "cgroup" && nr >= 3 && hasOption(right[2], "memory"));
      if (match) {
        h.root = left[3];
        h.mount = left[4];
        break;
      }
    }
    if (h.mount.empty()) h.mount = v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory";
    out[n++] = h;
  }
  return n;
}

// Both values belong to one group, so limit minus used is what that group has left.
struct GroupLimit {
  std::uint64_t limit = kUnlimited;
  std::uint64_t used = 0;  // at the group that sets the limit, without inactive file pages
};

// Reads one group folder's limit and usage.
void readGroup(const std::string& dir, bool v2, GroupLimit* best) {
  std::uint64_t limit;
  if (!readLimit(dir + (v2 ? "/memory.max" : "/memory.limit_in_bytes"), &limit)) return;
  // Only a strictly smaller limit replaces the best one, so on a tie the group read first stays,
  // and an unlimited group is never taken.
  if (limit >= best->limit) return;
  std::uint64_t used = 0;
  readLimit(dir + (v2 ? "/memory.current" : "/memory.usage_in_bytes"), &used);
  std::string stat;
  std::uint64_t inactive = 0;
  // Inactive file pages can be reclaimed, so they do not count as used: usage 900 with 300
  // inactive gives 600. For v1 the total_ figure, which includes child groups, is preferred.
  if (readFile(dir + "/memory.stat", &stat) &&
      (findValue(stat, v2 ? "inactive_file" : "total_inactive_file", &inactive) ||
       findValue(stat, "inactive_file", &inactive)))
    used = inactive < used ? used - inactive : 0;
  if (used == kUnlimited) used = 0;
  best->limit = limit;
  best->used = used;
}

GroupLimit cgroupLimit(const std::string& root) {
  GroupLimit best;
  Hierarchy hs[2];
  int n = memoryHierarchies(root, hs);
  for (int i = 0; i < n; ++i) {
    const Hierarchy& h = hs[i];
    std::string rel = h.path;
    // The mount may show only a subfolder of the hierarchy: with root /a and path /a/b, the group
    // lies at /b below the mount.
    if (!h.root.empty() && h.root != "/") {
      if (rel.compare(0, h.root.size(), h.root) != 0) continue;  // the group is outside this mount
      rel = rel.substr(h.root.size());
    }
    while (!rel.empty() && rel.back() == '/') rel.pop_back();
    // From the group up to the mount's top.
    for (;;) {
      readGroup(root + h.mount + rel, h.v2, &best);
      if (rel.empty()) break;
      // Drops the last path part, as an ancestor may set a tighter limit: /a/b is followed by /a
      // and then by the mount itself, where rel is empty and the loop ends.
      std::size_t slash = rel.rfind('/');
      rel = slash == std::string::npos ? std::string() : rel.substr(0, slash);
    }
  }
  // No memory hierarchy was found for the process, so the usual mount points themselves are tried.
  if (n == 0) {
    readGroup(root + "/sys/fs/cgroup", true, &best);
    readGroup(root + "/sys/fs/cgroup/memory", false, &best);
  }
  return best;
}

// The soft limit on address space when one is set, otherwise 2^47 bytes (128 TiB).
std::uint64_t addressSpace() {
  rlimit rl;
  if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) return rl.rlim_cur;
  return 1ull << 47;
}

}  // namespace

// Strings may throw when memory runs out, and the catch keeps that inside this noexcept function.
// The result starts zeroed, so fields not reached by then stay 0.
MemoryStatus memoryStatusUnder(const char* rootText) noexcept {
  MemoryStatus s{};
  try {
    std::string root = rootText ? rootText : "";
    while (!root.empty() && root.back() == '/') root.pop_back();
    std::string info;
    std::uint64_t totalKb = 0, availKb = 0, swapTotalKb = 0, swapFreeKb = 0;
    if (readFile(root + "/proc/meminfo", &info)) {
      findValue(info, "MemTotal", &totalKb);
      // Without MemAvailable, free memory plus the page cache serves as the estimate.
      if (!findValue(info, "MemAvailable", &availKb)) {
        std::uint64_t freeKb = 0, cachedKb = 0;
        findValue(info, "MemFree", &freeKb);
        findValue(info, "Cached", &cachedKb);
        availKb = freeKb + cachedKb;
      }
      findValue(info, "SwapTotal", &swapTotalKb);
      findValue(info, "SwapFree", &swapFreeKb);
    }
    std::uint64_t total = totalKb * 1024, avail = availKb * 1024;
    // No usable meminfo: the page counts from sysconf stand in, and swap stays 0.
    if (total == 0) {
      long pages = sysconf(_SC_PHYS_PAGES), avpages = sysconf(_SC_AVPHYS_PAGES), ps = sysconf(_SC_PAGESIZE);
      if (pages > 0 && ps > 0) total = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(ps);
      if (avpages > 0 && ps > 0) avail = static_cast<std::uint64_t>(avpages) * static_cast<std::uint64_t>(ps);
    }
    GroupLimit g = cgroupLimit(root);
    if (g.limit < total) total = g.limit;
    // Usage can be above the limit; that gives 0 here instead of wrapping round to a huge number.
    std::uint64_t groupAvail = g.limit == kUnlimited ? kUnlimited : (g.used < g.limit ? g.limit - g.used : 0);
    if (groupAvail < avail) avail = groupAvail;
    // Keeps total - avail from wrapping in the load below.
    if (avail > total) avail = total;
    s.totalPhys = total;
    s.availPhys = avail;
    // Rounded down: with 8 GiB in total and 3 GiB available, 5 * 100 / 8 gives 62.
    s.memoryLoad = total ? static_cast<int>((total - avail) * 100 / total) : 0;
    // Swap is the machine's figure; the group's limit caps only the physical part.
    s.totalPageFile = total + swapTotalKb * 1024;
    s.availPageFile = avail + swapFreeKb * 1024;
    s.totalVirtual = addressSpace();
    std::string statm;
    std::uint64_t used = 0;
    // The first number in statm is the process's virtual size in pages.
    if (readFile(root + "/proc/self/statm", &statm))
      used = std::strtoull(statm.c_str(), nullptr, 10) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    s.availVirtual = used < s.totalVirtual ? s.totalVirtual - used : 0;
  } catch (...) {
    // Out of memory while reading: what was gathered stands.
  }
  return s;
}

MemoryStatus memoryStatus() noexcept { return memoryStatusUnder(""); }

// ---- clocks ----

std::int64_t queryCounter() noexcept {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Must match queryCounter, which counts nanoseconds.
std::int64_t counterFrequency() noexcept { return 1000000000; }

std::uint64_t systemTime100ns() noexcept {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // A second holds 10000000 units of 100 ns, and the sum moves the start from 1970 back to 1601.
  return kEpoch1601To1970 + static_cast<std::uint64_t>(ts.tv_sec) * 10000000 +
         static_cast<std::uint64_t>(ts.tv_nsec) / 100;
}

bool toLocalTime(std::uint64_t systemTime, CalendarTime* out, std::int64_t* localTime) noexcept {
  // Times before 1970 are converted too: floor division keeps the fraction positive.
  if (systemTime > static_cast<std::uint64_t>(INT64_MAX)) return false;
  std::int64_t t = static_cast<std::int64_t>(systemTime) - static_cast<std::int64_t>(kEpoch1601To1970);
  std::int64_t secs = t / 10000000, frac = t % 10000000;
  // Division truncates towards zero, so a time one unit before 1970 gives secs 0 and frac -1; this
  // turns them into -1 and 9999999, which yields millisecond 999.
  if (frac < 0) {
    frac += 10000000;
    secs -= 1;
  }
  time_t tt = static_cast<time_t>(secs);
  tm lt;
  if (!localtime_r(&tt, &lt)) return false;
  if (out) {
    out->year = lt.tm_year + 1900;
    out->month = lt.tm_mon + 1;
    out->dayOfWeek = lt.tm_wday;
    out->day = lt.tm_mday;
    out->hour = lt.tm_hour;
    out->minute = lt.tm_min;
    out->second = lt.tm_sec;
    out->millisecond = static_cast<int>(frac / 10000);
  }
  // The offset is the one in force at that instant, daylight saving included. For a zone one hour
  // ahead of UTC it adds 3600 * 10000000 units.
  if (localTime)
    *localTime = static_cast<std::int64_t>(systemTime) + static_cast<std::int64_t>(lt.tm_gmtoff) * 10000000;
  return true;
}

}  // namespace Plat
