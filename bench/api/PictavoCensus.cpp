// pictavo-census: where the memory of the pipeline benchmark's road goes.
// Runs the road of `pictavo-road --pipeline` (open, crop 100 pixels a side,
// rotate 10 degrees, unsharp mask, save as an LZW TIFF) through the exported
// functions, while a sampling thread follows the resident set and the
// engine's own counters; after each step, and once more after the save, it
// walks the tile and mosaic caches of every state of the road and counts
// their pixel storage by kind (each storage block once, however many tiles
// or mosaics share it).
//
//   pictavo-census IMAGE OUTPUT.tif [RESOLUTION]
//
// RESOLUTION is CreateView's (-1, the default: the file's own, a display at
// zoom 1; 0: no display). PICTAVO_BUDGET_MIB sets the purger's budget.
// The census holds a strong reference on each step's head state, so that
// the states the save lets go at its end can still be counted after it.

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BenchBudget.h"
#include "Igc/IgcEventRWLock.h"
#include "Igc/IgcPagePool.h"
#include "Igc/IgcVirtualMemory.h"
#include "IgcWork/IgcPurger.h"
#include "ImfCore/ImageStateImp__.h"
#include "ImfCore/ImfImage.h"
#include "ImfCore/ImfRasSupplierMulti.h"
#include "ImfCore/ImfTile.h"
#include "api/Pictavo.h"
#include "api/TwClientView.h"

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

std::atomic<const char*> phase{"start"};

struct Sample {
  double t = 0;
  const char* phase = "";
  int64_t rss = 0, committed = 0, pagePool = 0, kept = 0, cacheable = 0, mallocInUse = 0, mallocMapped = 0,
          mallocFree = 0;
  int64_t lazyFree = -1, anon = -1;
};

int64_t rssBytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  long size = 0, res = 0;
  if (f) {
    if (std::fscanf(f, "%ld %ld", &size, &res) != 2) res = 0;
    std::fclose(f);
  }
  return int64_t(res) * sysconf(_SC_PAGESIZE);
}

// LazyFree and Anonymous of smaps_rollup, in bytes.
void rollup(int64_t* lazy, int64_t* anon) {
  FILE* f = std::fopen("/proc/self/smaps_rollup", "r");
  if (!f) return;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    long kb;
    if (std::sscanf(line, "LazyFree: %ld kB", &kb) == 1) *lazy = int64_t(kb) * 1024;
    if (std::sscanf(line, "Anonymous: %ld kB", &kb) == 1) *anon = int64_t(kb) * 1024;
  }
  std::fclose(f);
}

Sample sampleNow(double t0, bool withRollup) {
  Sample s;
  s.t = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count() - t0;
  s.phase = phase.load();
  s.rss = rssBytes();
  s.committed = IgcVirtualCommittedBytes();
  s.pagePool = IgcPagePool::counts().payload.load();
  s.kept = int64_t(IgcPagePool::process().keptBytes());
  s.cacheable = IgcPurger_Static::instance().cacheableBytes();
  const struct mallinfo2 m = mallinfo2();
  s.mallocInUse = int64_t(m.uordblks);
  s.mallocMapped = int64_t(m.hblkhd);
  s.mallocFree = int64_t(m.fordblks);
  if (withRollup) rollup(&s.lazyFree, &s.anon);
  return s;
}

void printSample(const char* label, const Sample& s) {
  std::printf("%-22s t=%6.2fs %-10s rss %7.1f  committed %7.1f  page-pool %7.1f  kept-mapped %6.1f  "
              "cacheable %7.1f  malloc %6.1f (+mmap %6.1f, free %6.1f)",
              label, s.t, s.phase, s.rss / kMiB, s.committed / kMiB, s.pagePool / kMiB, s.kept / kMiB,
              s.cacheable / kMiB, s.mallocInUse / kMiB, s.mallocMapped / kMiB, s.mallocFree / kMiB);
  if (s.lazyFree >= 0) std::printf("  lazy-free %6.1f  anon %7.1f", s.lazyFree / kMiB, s.anon / kMiB);
  std::printf("  (MiB)\n");
}

// The sampling thread: the sample of the largest resident set and the one
// of the largest committed count.
struct Sampler {
  std::atomic<bool> stop{false};
  Sample peakRss, peakCommitted;
  double t0 = 0;
  std::thread thread;

  void start() {
    t0 = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    thread = std::thread([this] {
      int64_t rolledAt = 0;
      while (!stop.load()) {
        Sample s = sampleNow(t0, false);
        if (s.rss > peakRss.rss) {
          if (s.rss > rolledAt + (8 << 20)) {
            s = sampleNow(t0, true);
            rolledAt = s.rss;
          }
          peakRss = s;
        }
        if (s.committed > peakCommitted.committed) peakCommitted = s;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  void finish() {
    stop = true;
    thread.join();
  }
};

// Storage blocks, each counted once: the first kind that meets a block owns it.
struct Census {
  struct Kind {
    int entries = 0;
    int withPixels = 0;
    int blocks = 0;
    int sharedWithEarlier = 0;  // entries whose block an earlier kind holds
    int64_t bytes = 0;
  };
  std::map<const void*, std::string> owner;
  std::vector<std::pair<std::string, Kind>> kinds;

  Kind& kind(const std::string& name) {
    for (auto& k : kinds)
      if (k.first == name) return k.second;
    kinds.emplace_back(name, Kind());
    return kinds.back().second;
  }

  void addRaster(const std::string& name, Kind& k, const IrsRasConst& r) {
    if (!r.buffer()) return;
    auto count = [&](IrsBuf* b) {
      if (!b) return;
      IgcSmartPointer<IgcBufBase> phys = b->physicalBuffer();
      if (!phys) return;  // collapsed (one stored pixel)
      auto [at, inserted] = owner.emplace(phys.get(), name);
      if (!inserted) {
        if (at->second != name) ++k.sharedWithEarlier;
        return;
      }
      ++k.blocks;
      k.bytes += phys->allocationSize();
    };
    count(r.buffer());
    if (r.hasAlpha()) count(r.alpha().buffer());
  }

  void walk(const std::string& name, ImfImageState* state) {
    ImageStateImp__* imp = state ? state->peekImp() : nullptr;
    if (!imp) return;
    {
      Kind& k = kind(name + " tiles");
      IgcEventRWLockHold hold(imp->tileCacheLock(), IgcEventRWLockHold::Shared);
      IgcHashTLink* link = nullptr;
      int index = 0;
      for (bool more = imp->tileCache().first(&link, &index); more; more = imp->tileCache().next(&link, &index)) {
        ImfTile* t = dynamic_cast<ImfTile*>(ImfTileCache::nodeOf(link));
        if (!t || t->state() != state) continue;  // a forwarding entry
        ++k.entries;
        if (!t->hasRaster() || !t->isDone()) continue;
        ++k.withPixels;
        addRaster(name + " tiles", k, t->getRaster());
      }
    }
    {
      Kind& k = kind(name + " mosaics");
      IgcEventRWLockHold hold(imp->multiCacheLock(), IgcEventRWLockHold::Shared);
      IgcHashTLink* link = nullptr;
      int index = 0;
      for (bool more = imp->multiCache().first(&link, &index); more; more = imp->multiCache().next(&link, &index)) {
        ImfRasSupplierMulti* m = ImfMultiCache::nodeOf(link);
        ++k.entries;
        if (!m->hasRaster() || !m->isDone()) continue;
        ++k.withPixels;
        addRaster(name + " mosaics", k, m->getRaster());
      }
    }
  }

  void print(const char* title, int64_t display) const {
    std::printf("census %s:\n", title);
    std::printf("  %-26s %8s %8s %8s %8s %10s\n", "kind", "entries", "pixels", "blocks", "shared", "MiB");
    int64_t sum = 0;
    for (const auto& [name, k] : kinds) {
      std::printf("  %-26s %8d %8d %8d %8d %10.1f\n", name.c_str(), k.entries, k.withPixels, k.blocks,
                  k.sharedWithEarlier, k.bytes / kMiB);
      sum += k.bytes;
    }
    std::printf("  %-26s %8s %8s %8s %8s %10.1f\n", "display", "", "", "", "", display / kMiB);
    std::printf("  %-26s %8s %8s %8s %8s %10.1f\n", "total counted", "", "", "", "", (sum + display) / kMiB);
  }
};

void mappings();

struct Step {
  std::string name;
  IgcSmartPointer<ImfImageState> state;
};

void census(const char* title, std::vector<Step>& steps, TwClientView* view, double t0) {
  Census c;
  for (Step& s : steps) c.walk(s.name, s.state.get());
  // The save's new anchor, when the head is no state of the road.
  IgcSmartPointer<ImfImageState> head = view->rec().image->headState();
  bool known = false;
  for (Step& s : steps) known = known || s.state.get() == head.get();
  if (!known && head) c.walk("head " + head->typeName(), head.get());
  c.print(title, int64_t(view->display().byteSize()));
  printSample("  counters", sampleNow(t0, true));
  mappings();
  for (Step& s : steps)
    std::printf("  state %-8s %-28s strong refs %d\n", s.name.c_str(), s.state->typeName().c_str(),
                s.state->refs());
}

// The resident anonymous memory by mapping size, from /proc/self/smaps:
// stacks, the heap and the mappings of each size class.
void mappings() {
  FILE* f = std::fopen("/proc/self/smaps", "r");
  if (!f) return;
  struct Sum {
    int count = 0;
    int64_t rss = 0, lazy = 0;
  };
  std::map<std::string, Sum> by;
  char line[512];
  std::string key;
  bool anon = false;
  while (std::fgets(line, sizeof line, f)) {
    unsigned long a, b;
    char perms[8];
    int n = 0;
    if (std::sscanf(line, "%lx-%lx %7s %*s %*s %*s%n", &a, &b, perms, &n) == 3 && std::strchr(line, '-') < std::strchr(line, ' ')) {
      std::string name = line + n;
      while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
      while (!name.empty() && name.front() == ' ') name.erase(0, 1);
      anon = name.empty() || name[0] == '[';
      const unsigned long kb = (b - a) >> 10;
      char sz[64];
      std::snprintf(sz, sizeof sz, "anon %s %s", kb <= 132 ? "<=132K" : kb <= 4096 ? "<=4M" : kb <= 16384 ? "<=16M" : kb <= 70000 ? "<=64M+" : ">64M", perms);
      key = name.empty() ? sz : name;
      if (anon) ++by[key].count;
      continue;
    }
    long kb;
    if (!anon) continue;
    if (std::sscanf(line, "Rss: %ld kB", &kb) == 1) by[key].rss += int64_t(kb) * 1024;
    if (std::sscanf(line, "LazyFree: %ld kB", &kb) == 1) by[key].lazy += int64_t(kb) * 1024;
  }
  std::fclose(f);
  std::printf("  resident anonymous mappings:\n");
  for (const auto& [k, v] : by)
    if (v.rss > 0) std::printf("    %-28s %6d maps  rss %8.1f  lazy-free %7.1f MiB\n", k.c_str(), v.count, v.rss / kMiB, v.lazy / kMiB);
}

void fail(const char* what, long status) {
  std::fprintf(stderr, "pictavo-census: %s failed (status %ld)\n", what, status);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: pictavo-census IMAGE OUTPUT.tif [RESOLUTION]\n");
    return 2;
  }
  const double resolution = argc == 4 ? std::atof(argv[3]) : -1.0;
  Sampler sampler;
  sampler.start();
  Init();
  BenchBudget::apply();
  std::printf("%s, CreateView resolution %g\n", BenchBudget::label().c_str(), resolution);
  TwClientView* view = nullptr;
  std::vector<Step> steps;
  auto step = [&](const char* name) {
    steps.push_back({name, view->rec().image->headState()});
    printSample(name, sampleNow(sampler.t0, true));
  };
  phase = "open";
  int32_t status = CreateView(argv[1], resolution, &view);
  if (status != TW_OK || !view) fail("CreateView", status);
  step("file");
  const TwWidthHeight size = GetOriginalWidthHeight(view);
  phase = "crop";
  Crop(view, 100, 100, size.height - 100, size.width - 100);
  step("crop");
  phase = "rotate";
  Rotate(view, 10.0f, 0, 255, 255, 255, 0);
  step("rotate");
  phase = "unsharp";
  UnsharpMask(view, 100, 2, 0);
  step("unsharp");
  phase = "save";
  status = SaveAs(view, argv[2], 1, 0, 0, 0, 0, 0, -1.0);
  if (status != TW_OK && status != TW_SAVED_MULTIPLE_ALPHA) fail("SaveAs", status);
  phase = "saved";
  printSample("SaveAs returned", sampleNow(sampler.t0, true));
  census("after SaveAs", steps, view, sampler.t0);
  steps.clear();
  phase = "released";
  printSample("road states let go", sampleNow(sampler.t0, true));
  DeleteView(&view);
  DeInit();
  sampler.finish();
  printSample("peak rss", sampler.peakRss);
  printSample("peak committed", sampler.peakCommitted);
  return 0;
}
