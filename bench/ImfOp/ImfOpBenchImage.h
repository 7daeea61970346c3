#pragma once
// The operator benchmarks' shared image: 10000 x 10000 RGB with some texture,
// held in a raster padded by a black margin (what the image model supplies
// beyond the edges), written once as a native .v file on /dev/shm for vips;
// and the tile driver: every 1024 x 1024 tile of the result computed on
// eight threads.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchPeer.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsRas.h"

namespace ImfOpBench {

constexpr int kSide = 10000;
constexpr int kTile = 1024;
constexpr int kWorkers = 8;
constexpr int kMargin = 400;  // at least the largest border benchmarked

inline std::string dir() {
  static const std::string d = BenchPeer::scratchDir("imfop_bench");
  return d;
}

struct Image {
  IrsRas padded = IrsCreateRasRaster(
      IrsRasSpec(Irs::RGB, IgcRect(-kMargin, -kMargin, kSide + kMargin, kSide + kMargin)));
  IrsRas image;  // the image's own rectangle of `padded`
  bool vipsReady = false;

  Image() {
    padded.clear();
    image = IrsRas(padded, IgcRect(0, 0, kSide, kSide));
    std::vector<uint8_t> row(size_t{3} * kSide);
    std::ofstream raw(dir() + "/in.raw", std::ios::binary);
    IrsBufWriteAccess<unsigned char> w;
    w.open(image, image.rect());
    uint32_t seed = 12345;
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        seed = seed * 1103515245u + 12345u;
        const int noise = static_cast<int>((seed >> 16) & 31);
        uint8_t* p = &row[size_t{3} * x];
        p[0] = static_cast<uint8_t>((x / 16 + noise) & 255);
        p[1] = static_cast<uint8_t>((y / 16 + noise) & 255);
        p[2] = static_cast<uint8_t>(((x + y) / 32 + noise) & 255);
      }
      std::memcpy(w.ptr() + static_cast<std::ptrdiff_t>(y) * w.rowInc(), row.data(), row.size());
      raw.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
    }
    w.end();
    raw.close();
    vipsReady = BenchPeer::run("vips rawload " + dir() + "/in.raw " + dir() + "/in.v " + std::to_string(kSide) + " " +
                               std::to_string(kSide) + " 3") &&
                BenchPeer::run("rm -f " + dir() + "/in.raw");
  }
  ~Image() { BenchPeer::run("rm -rf " + dir()); }
};

inline Image& image() {
  static Image i;
  return i;
}

// Every tile of a width x height result, on kWorkers threads: tile(rect)
// computes one.
template <class Tile>
void forEachTile(int width, int height, const Tile& tile) {
  const int tx = (width + kTile - 1) / kTile, ty = (height + kTile - 1) / kTile;
  std::atomic<int> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&] {
      for (int i; (i = next.fetch_add(1)) < tx * ty;) {
        const int x = (i % tx) * kTile, y = (i / tx) * kTile;
        tile(IgcRect(x, y, std::min(x + kTile, width), std::min(y + kTile, height)));
      }
    });
  for (std::thread& t : workers) t.join();
}

// Items of a benchmark: every pixel of the image once an iteration.
inline void items(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide); }

// Every tile of the image through body (an RGB destination of the tile and
// the padded source around it by border), timed as a whole.
template <class Body>
void oursTiles(benchmark::State& state, int border, const Body& body) {
  Image& img = image();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    forEachTile(kSide, kSide, [&](const IgcRect& r) {
      IrsRas dst = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, r));
      const IrsRasConst src(img.padded, IgcRect(r.x0 - border, r.y0 - border, r.x1 + border, r.y1 + border));
      body(dst, src);
    });
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  items(state);
}

// One vips command on 8 threads, timed whole.
inline void vips(benchmark::State& state, const std::string& args) {
  if (!image().vipsReady) {
    state.SkipWithError("vips is needed");
    return;
  }
  for (auto _ : state) state.SetIterationTime(BenchPeer::seconds("vips " + args + " --vips-concurrency=8"));
  items(state);
}

}  // namespace ImfOpBench
