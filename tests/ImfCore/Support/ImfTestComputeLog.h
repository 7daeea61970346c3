#pragma once
// The computeTile runs of test states and nodes in the process, and the
// tiles being computed now: a tile entered while it is still running counts
// as an overlap (a tile computed twice at once).

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>

class ImfTile;

namespace imftest {

// Runs of computeTile in the process, and the tiles being computed now.
struct ComputeLog {
  std::atomic<int64_t> runs{0};
  std::atomic<int64_t> overlaps{0};
  std::mutex m;
  std::set<const ImfTile*> running;

  void enter(const ImfTile* t) {
    runs.fetch_add(1);
    std::lock_guard<std::mutex> l(m);
    if (!running.insert(t).second) overlaps.fetch_add(1);
  }
  void leave(const ImfTile* t) {
    std::lock_guard<std::mutex> l(m);
    running.erase(t);
  }
};

inline ComputeLog& computeLog() {
  static ComputeLog l;
  return l;
}

// Logs one computeTile run of the tile for the guard's life.
class ComputeRun {
 public:
  explicit ComputeRun(const ImfTile& t) : t_(&t) { computeLog().enter(t_); }
  ~ComputeRun() { computeLog().leave(t_); }
  ComputeRun(const ComputeRun&) = delete;
  ComputeRun& operator=(const ComputeRun&) = delete;

 private:
  const ImfTile* t_;
};

}  // namespace imftest
