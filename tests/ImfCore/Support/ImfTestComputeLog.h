#pragma once
// Tile computations and the tiles being computed now, by address (state,
// scale, position, size, pixel type and encoding): a computation that
// begins while another of the same address is under way counts as an
// overlap (a tile computed twice at once, by one tile or by two tiles of
// one address). computeLog() holds the computeTile runs of the test states
// and nodes; a TileRunLog holds every tile run of the process while it
// lives, through the tiles' run hook.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <tuple>

#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTileAddr.h"

namespace imftest {

struct ComputeLog {
  using Key = std::tuple<const void*, double, int32_t, int32_t, int32_t, int32_t, uint8_t, uint8_t>;

  std::atomic<int64_t> runs{0};
  std::atomic<int64_t> overlaps{0};
  std::mutex m;
  std::map<Key, int> running;
  std::string firstOverlap;  // the address of the first overlap, for the failure message

  static Key keyOf(const ImfTile& t) {
    const ImfTileAddr& a = t.addr();
    return Key(a.state(), a.scale, a.x, a.y, a.width, a.height, a.pixelType(), a.encoding());
  }
  void enter(const ImfTile* t) {
    runs.fetch_add(1);
    std::lock_guard<std::mutex> l(m);
    if (running[keyOf(*t)]++ == 0) return;
    if (overlaps.fetch_add(1) == 0) {
      std::ostringstream os;
      t->dump(os);
      firstOverlap = os.str();
    }
  }
  void leave(const ImfTile* t) {
    std::lock_guard<std::mutex> l(m);
    auto it = running.find(keyOf(*t));
    if (it != running.end() && --it->second == 0) running.erase(it);
  }
  void reset() {
    std::lock_guard<std::mutex> l(m);
    running.clear();
    runs.store(0);
    overlaps.store(0);
    firstOverlap.clear();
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

// Every run of every tile of the process (the work of any state: file
// anchors, operations, derived levels and pixel types) for the object's
// life, one at a time. The log outlives the object: a worker still in the
// hook when it goes finds it.
class TileRunLog {
 public:
  TileRunLog() {
    log().reset();
    ImfTile::setRunHook(&hook);
  }
  ~TileRunLog() { ImfTile::setRunHook(nullptr); }
  TileRunLog(const TileRunLog&) = delete;
  TileRunLog& operator=(const TileRunLog&) = delete;

  int64_t runs() const { return log().runs.load(); }
  int64_t overlaps() const { return log().overlaps.load(); }
  std::string firstOverlap() const {
    std::lock_guard<std::mutex> l(log().m);
    return log().firstOverlap;
  }

 private:
  static ComputeLog& log() {
    static ComputeLog l;
    return l;
  }
  static void hook(const ImfTile& t, bool begins) {
    if (begins)
      log().enter(&t);
    else
      log().leave(&t);
  }
};

}  // namespace imftest
