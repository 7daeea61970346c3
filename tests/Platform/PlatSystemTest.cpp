/*
 * Checks what the platform layer reports about the machine: processor count, memory, clocks and
 * local calendar time. The memory cases write small proc and sys trees under a temporary root and
 * have memoryStatusUnder read them, so the expected figures do not depend on the host. The
 * affinity mask, the processor count override and TZ outlive a test, so the tests that change them
 * also put them back.
 */
#include "Platform/PlatSystem.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(PlatSystem, CpuCountFollowsTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  std::vector<int> allowed;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &saved)) allowed.push_back(c);
  EXPECT_EQ(Plat::cpuCount(), static_cast<int>(allowed.size()));
  // Narrowing the mask shows that the count is read afresh and not kept from the first call. With
  // a single allowed processor there is nothing to narrow, so this part is skipped.
  if (allowed.size() >= 2) {
    cpu_set_t two;
    CPU_ZERO(&two);
    CPU_SET(allowed[0], &two);
    CPU_SET(allowed[1], &two);
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    EXPECT_EQ(Plat::cpuCount(), 2);
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  }
}

TEST(PlatSystem, CpuCountOverride) {
  int real = Plat::cpuCount();
  Plat::setCpuCountOverride(3);
  EXPECT_EQ(Plat::cpuCount(), 3);
  // An override of 0 means none, so the real count comes back.
  Plat::setCpuCountOverride(0);
  EXPECT_EQ(Plat::cpuCount(), real);
}

// A small /proc and /sys tree for one memory-status case.
struct Tree {
  fs::path root;
  explicit Tree(const char* name) {
    // The process id keeps test runs at the same time apart; a tree left behind under the same
    // name is removed first.
    root = fs::temp_directory_path() / (std::string("PlatSystemTest.") + std::to_string(getpid()) + "." + name);
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~Tree() { fs::remove_all(root); }
  void file(const std::string& rel, const std::string& text) const {
    // The path must be relative: joining an absolute path would replace the root and write outside
    // the tree.
    fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
};

// In MiB: 16384 in total, 8192 available, 2048 of swap with 1024 free. MemFree plus Cached gives
// only 5120, so the expected 8192 can only come from MemAvailable.
const char* kMeminfo =
    "MemTotal:       16777216 kB\n"
    "MemFree:         1048576 kB\n"
    "MemAvailable:    8388608 kB\n"
    "Cached:          4194304 kB\n"
    "SwapTotal:       2097152 kB\n"
    "SwapFree:        1048576 kB\n";

constexpr std::uint64_t MiB = 1024 * 1024;

TEST(PlatSystem, MemoryStatusHonoursTheControlGroup) {
  // The tightest limit on the way up from the group applies, and inactive file pages count as
  // available. In v2-parent-limit the parent allows 512 MiB, less than the child's 1024, and uses
  // 450, of which 50 are inactive file pages: 512 - (450 - 50) = 112. In v1-hybrid the memory
  // controller sits in the v1 hierarchy: 2048 - (1024 - 256) = 1280.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    // Expected bytes once the limits are applied. A limit of 64 GiB is above the 16 GiB of memory
    // and changes nothing. Without proc/self/cgroup the files in sys/fs/cgroup are still used: 256
    // - 64 = 192 MiB.
    std::uint64_t totalPhys, availPhys;
  } cases[] = {
      {"none", {}, 16384 * MiB, 8192 * MiB},
      {"v2-parent-limit",
       {{"proc/self/cgroup", "0::/a/b\n"},
        {"proc/self/mountinfo", "30 20 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n"},
        {"sys/fs/cgroup/a/b/memory.max", "1073741824\n"},
        {"sys/fs/cgroup/a/b/memory.current", "104857600\n"},
        {"sys/fs/cgroup/a/memory.max", "536870912\n"},
        {"sys/fs/cgroup/a/memory.current", "471859200\n"},
        {"sys/fs/cgroup/a/memory.stat", "active_file 1\ninactive_file 52428800\n"},
        {"sys/fs/cgroup/memory.max", "max\n"}},
       512 * MiB,
       112 * MiB},
      {"v2-unlimited",
       {{"proc/self/cgroup", "0::/\n"},
        {"proc/self/mountinfo", "30 20 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
        {"sys/fs/cgroup/memory.max", "max\n"}},
       16384 * MiB,
       8192 * MiB},
      {"v1-hybrid",
       {{"proc/self/cgroup", "4:memory:/jobs/x\n0::/\n"},
        {"proc/self/mountinfo",
         "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
         "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n"},
        {"sys/fs/cgroup/memory/jobs/x/memory.limit_in_bytes", "2147483648\n"},
        {"sys/fs/cgroup/memory/jobs/x/memory.usage_in_bytes", "1073741824\n"},
        {"sys/fs/cgroup/memory/jobs/x/memory.stat", "cache 5\ntotal_inactive_file 268435456\n"},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
       2048 * MiB,
       1280 * MiB},
      {"v1-mount-root-is-the-group",
       {{"proc/self/cgroup", "7:cpu,memory:/docker/abc\n"},
        {"proc/self/mountinfo", "36 32 0:33 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup rw,cpu,memory\n"},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", "1073741824\n"},
        {"sys/fs/cgroup/memory/memory.usage_in_bytes", "0\n"}},
       1024 * MiB,
       1024 * MiB},
      {"limit-above-physical",
       {{"proc/self/cgroup", "0::/\n"},
        {"proc/self/mountinfo", "30 20 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
        {"sys/fs/cgroup/memory.max", "68719476736\n"},
        {"sys/fs/cgroup/memory.current", "1048576\n"}},
       16384 * MiB,
       8192 * MiB},
      {"no-proc-self-cgroup",
       {{"sys/fs/cgroup/memory.max", "268435456\n"}, {"sys/fs/cgroup/memory.current", "67108864\n"}},
       256 * MiB,
       192 * MiB},
  };
  for (const Case& c : cases) {
    Tree t(c.name);
    t.file("proc/meminfo", kMeminfo);
    for (const auto& f : c.files) t.file(f.first, f.second);
    Plat::MemoryStatus s = Plat::memoryStatusUnder(t.root.c_str());
    EXPECT_EQ(s.totalPhys, c.totalPhys) << c.name;
    EXPECT_EQ(s.availPhys, c.availPhys) << c.name;
    // A whole percentage, rounded down: with 512 MiB in total and 112 available, 400 * 100 / 512
    // gives 78.
    EXPECT_EQ(s.memoryLoad, static_cast<int>((c.totalPhys - c.availPhys) * 100 / c.totalPhys)) << c.name;
    // Swap is added on top of the limited memory, not of the machine's: 512 + 2048 = 2560 MiB for
    // v2-parent-limit.
    EXPECT_EQ(s.totalPageFile, c.totalPhys + 2048 * MiB) << c.name;
    EXPECT_EQ(s.availPageFile, c.availPhys + 1024 * MiB) << c.name;
  }
}

TEST(PlatSystem, MemoryStatusOfThisMachineIsConsistent) {
  Plat::MemoryStatus s = Plat::memoryStatus();
  long pages = sysconf(_SC_PHYS_PAGES), ps = sysconf(_SC_PAGESIZE);
  EXPECT_GT(s.totalPhys, 0u);
  // Not an equality, since a control group may allow less than the installed memory.
  EXPECT_LE(s.totalPhys, static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(ps));
  EXPECT_GT(s.availPhys, 0u);
  EXPECT_LE(s.availPhys, s.totalPhys);
  EXPECT_GE(s.totalPageFile, s.totalPhys);
  EXPECT_GT(s.totalVirtual, s.availVirtual);
  EXPECT_GT(s.availVirtual, 0u);
}

TEST(PlatSystem, CounterIsMonotonicInNanoseconds) {
  EXPECT_EQ(Plat::counterFrequency(), 1000000000);
  std::int64_t a = Plat::queryCounter();
  timespec ts{0, 20 * 1000000};
  nanosleep(&ts, nullptr);
  std::int64_t b = Plat::queryCounter();
  EXPECT_GE(b - a, 20 * 1000000);
  // 20 seconds leaves ample room for a busy machine, yet a counter running a thousand times too
  // fast would still fail.
  EXPECT_LT(b - a, 20 * std::int64_t(1000000000));
}

TEST(PlatSystem, SystemTimeCountsFrom1601) {
  // The fine clock: time() reads a coarse one that can lag behind by a tick.
  auto now100ns = [] {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 10000000 + static_cast<std::uint64_t>(ts.tv_nsec) / 100;
  };
  // Readings on both sides bracket the one under test, so no tolerance has to be chosen.
  std::uint64_t before = now100ns();
  std::uint64_t t = Plat::systemTime100ns();
  std::uint64_t after = now100ns();
  EXPECT_GE(t, Plat::kEpoch1601To1970 + before);
  EXPECT_LE(t, Plat::kEpoch1601To1970 + after);
}

// Sets TZ for the life of the object and then restores it. The C library keeps the parsed zone, so
// each change is followed by tzset. Objects must not overlap unless they are nested, as each
// restores what it found.
class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    const char* old = std::getenv("TZ");
    // An unset TZ differs from an empty one, so its presence is kept apart from its value. The
    // text is copied because setenv may invalidate the pointer from getenv.
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TimeZone() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_;
  std::string old_;
};

TEST(PlatSystem, LocalTimeConversion) {
  // 2021-03-04 05:06:07.089 UTC, a Thursday.
  std::uint64_t unix = 1614834367;
  // In units of 100 ns, 890000 is 89 ms and 1234 is a rest below one millisecond: the calendar
  // fields drop it, the local count must keep it.
  std::uint64_t t = Plat::kEpoch1601To1970 + unix * 10000000 + 890000 + 1234;
  struct Case {
    const char* tz;
    // Days of the week count from Sunday as 0, so Thursday is 4.
    int day, hour, dayOfWeek;
    // POSIX zone strings count hours west of Greenwich, so the sign is reversed: HST10 is UTC-10,
    // which turns 05:06 on Thursday the 4th into 19:06 on Wednesday the 3rd.
    std::int64_t offsetHours;
  } cases[] = {
      {"UTC0", 4, 5, 4, 0},
      {"EST5", 4, 0, 4, -5},
      {"JST-9", 4, 14, 4, 9},
      {"HST10", 3, 19, 3, -10},
  };
  for (const Case& c : cases) {
    TimeZone zone(c.tz);
    Plat::CalendarTime ct{};
    std::int64_t local = 0;
    ASSERT_TRUE(Plat::toLocalTime(t, &ct, &local)) << c.tz;
    EXPECT_EQ(ct.year, 2021) << c.tz;
    EXPECT_EQ(ct.month, 3) << c.tz;
    EXPECT_EQ(ct.day, c.day) << c.tz;
    EXPECT_EQ(ct.hour, c.hour) << c.tz;
    EXPECT_EQ(ct.minute, 6) << c.tz;
    EXPECT_EQ(ct.second, 7) << c.tz;
    EXPECT_EQ(ct.millisecond, 89) << c.tz;
    EXPECT_EQ(ct.dayOfWeek, c.dayOfWeek) << c.tz;
    EXPECT_EQ(local, static_cast<std::int64_t>(t) + c.offsetHours * 3600 * 10000000) << c.tz;
  }
}

TEST(PlatSystem, LocalTimeBefore1970) {
  TimeZone zone("UTC0");
  Plat::CalendarTime ct{};
  // 1969-12-31 23:59:59.500 UTC, a Wednesday.
  ASSERT_TRUE(Plat::toLocalTime(Plat::kEpoch1601To1970 - 5000000, &ct));
  // The time is half a second before 1970, so seconds must round down: -0.5 s is second -1 plus
  // 500 ms. Rounding towards zero would land in 1970.
  EXPECT_EQ(ct.year, 1969);
  EXPECT_EQ(ct.month, 12);
  EXPECT_EQ(ct.day, 31);
  EXPECT_EQ(ct.second, 59);
  EXPECT_EQ(ct.millisecond, 500);
  EXPECT_EQ(ct.dayOfWeek, 3);
  // Zero is the start of the scale and a valid time, not an error.
  ASSERT_TRUE(Plat::toLocalTime(0, &ct));
  EXPECT_EQ(ct.year, 1601);
  EXPECT_EQ(ct.month, 1);
  EXPECT_EQ(ct.day, 1);
  EXPECT_EQ(ct.dayOfWeek, 1);  // a Monday
}

}  // namespace
