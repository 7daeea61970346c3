// Table-A matte kernels by class (map; 0, 2 or 4 products per pixel;
// contiguous, strided by 3 or negative steps; separate or in place; 128 x 128
// and 1024 x 1024), in pixels per second, against a plain hand-written loop of
// the same Normal8 formula and memcpy of the bytes touched; and each map's
// contiguous rows against its strided rows.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "IrsMatte/IrsMatteTableA.h"

namespace {

// Product classes, as (d, a, o, b, w) keys:
//   P0: dst RasterInv, srcA One, no matte, srcB/weight Raster: (w - b), no product
//   P2: dst Raster, srcA Raster, matte1 Raster, srcB RasterInv, weight One: 2 products
//   P4: dst Raster, srcA RasterInv, two Raster mattes, srcB/weight RasterInv: 4 products
struct Class {
  const char* name;
  int d, a, o, b, w;
};
const Class kClasses[] = {{"P0", 1, 1, 0, 2, 1}, {"P2", 0, 2, 1, 3, 0}, {"P4", 0, 3, 3, 3, 2}};

const char* const kMapNames[] = {"N1", "N2", "N4", "N8", "N16", "", "D"};
const int kBits[] = {1, 2, 4, 8, 16, 0, 64};

enum Layout { Contiguous, Strided, Negative };
const char* const kLayoutNames[] = {"contig", "stride3", "neg"};

struct Plane {
  std::vector<uint8_t> bytes;
  IrsMatteOperand op;
};

// A plane of w x h samples laid out with the given step (in samples). Plane
// `index` starts index * 320 bytes past a page boundary, the same in every
// run: planes whose samples share their offset in a page make the loads of
// one row wait on the stores of another (4 KiB aliasing), and where blocks
// happened to land decided that from run to run.
Plane makePlane(int bits, int w, int h, Layout layout, std::mt19937& rng, int index) {
  const int step = layout == Strided ? 3 : 1;
  const int64_t rowSamples = int64_t(w) * step;
  const int64_t total = rowSamples * h;
  Plane p;
  p.bytes.resize(size_t((total * bits + 7) / 8 + 16 + 4096 + 6 * 320));
  for (auto& b : p.bytes) b = uint8_t(rng());
  if (bits == 64) {
    for (size_t i = 0; i + 8 <= p.bytes.size(); i += 8) {
      const double v = double(rng() % 1000) / 999.0;
      std::memcpy(&p.bytes[i], &v, 8);
    }
  }
  p.op.rowStep = int32_t(rowSamples);
  p.op.xStep = layout == Negative ? -1 : step;
  p.op.rowSkip = p.op.rowStep - w * p.op.xStep;
  const int64_t first = layout == Negative ? w - 1 : 0;  // sample index of (x0, y0)
  const uintptr_t at = reinterpret_cast<uintptr_t>(p.bytes.data());
  uint8_t* const base = p.bytes.data() + (4096 - at % 4096) % 4096 + size_t(index) * 320;
  p.op.ptr = base + (bits >= 8 ? first * (bits / 8) : first * bits / 8);
  p.op.bitOffset = bits < 8 ? int32_t(first * bits % 8) : 0;
  return p;
}

struct Setup {
  Plane planes[6];
  IrsMatteKernelParams params;
  IrsMatteKernel kernel = nullptr;
};

void setUp(Setup& s, const Class& c, int map, int size, Layout layout, bool inPlace) {
  std::mt19937 rng(42);
  const int bits = kBits[map];
  const bool used[6] = {true, c.a >= 2, c.o >= 1, c.o >= 3, c.b >= 2, c.w != 0};
  IrsMatteOperand* ops[6] = {&s.params.dst, &s.params.srcA, &s.params.matte1, &s.params.matte2, &s.params.srcB, &s.params.weight};
  s.params.rect = IgcRect(0, 0, size, size);
  for (int i = 0; i < 6; ++i) {
    if (!used[i]) continue;
    s.planes[i] = makePlane(bits, size, size, layout, rng, i);
    *ops[i] = s.planes[i].op;
  }
  if (inPlace && used[1]) s.params.srcA = s.params.dst;
  s.kernel = IrsMatteTableA(IrsMatteSlotA(c.d, c.a, c.o, c.b, c.w, map));
}

void runKernelOn(benchmark::State& state, Setup& s, int size) {
  if (!s.kernel) {
    state.SkipWithError("no kernel");
    return;
  }
  for (auto _ : state) {
    s.kernel(&s.params);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * size * size);
}

void runKernel(benchmark::State& state, const Class& c, int map, int size, Layout layout, bool inPlace) {
  Setup s;
  setUp(s, c, map, size, layout, inPlace);
  runKernelOn(state, s, size);
}

// The same Normal8 formulas written out plainly, over rows with a pixel step.
inline uint32_t P(uint32_t x, uint32_t y) { return (x * y + 127u) / 255u; }

template <int Products, bool Unit>
void handRow(uint8_t* d, const uint8_t* a, const uint8_t* m1, const uint8_t* m2, const uint8_t* b, const uint8_t* w,
             int n, int step) {
  for (int i = 0; i < n; ++i) {
    const int64_t x = Unit ? i : int64_t(i) * step;
    if constexpr (Products == 0) {
      d[x] = uint8_t(w[x] - b[x]);
    } else if constexpr (Products == 2) {
      const uint32_t K = 255u - m1[x];
      d[x] = uint8_t(P(K, 255u - b[x]) + a[x] - P(K, a[x]));
    } else {
      const uint32_t K = P(255u - m1[x], 255u - m2[x]);
      const uint32_t A = 255u - a[x];
      d[x] = uint8_t(P(K, 255u - b[x]) + A - P(P(K, 255u - w[x]), A));
    }
  }
}

// The hand loop runs over the very planes the kernel runs over, so both sides
// meet the same addresses (the same cache sets and store-to-load aliasing).
template <int Products>
void runHand(benchmark::State& state, Setup& s, int size, Layout layout) {
  const IrsMatteOperand* ops[6] = {&s.params.dst, &s.params.srcA, &s.params.matte1, &s.params.matte2, &s.params.srcB, &s.params.weight};
  uint8_t* base[6];
  for (int i = 0; i < 6; ++i) base[i] = static_cast<uint8_t*>(ops[i]->ptr ? ops[i]->ptr : s.params.dst.ptr);  // unused: never read
  const int step = s.params.dst.xStep, row = s.params.dst.rowStep;
  for (auto _ : state) {
    for (int y = 0; y < size; ++y) {
      const int64_t o = int64_t(y) * row;
      if (layout == Contiguous)
        handRow<Products, true>(base[0] + o, base[1] + o, base[2] + o, base[3] + o, base[4] + o, base[5] + o, size, 1);
      else
        handRow<Products, false>(base[0] + o, base[1] + o, base[2] + o, base[3] + o, base[4] + o, base[5] + o, size, step);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * size * size);
}

// memcpy of the bytes a Normal8 kernel of the class touches (its read planes
// and dst).
void runMemcpy(benchmark::State& state, int operands, int size) {
  const size_t bytes = size_t(operands) * size * size;
  std::vector<uint8_t> from(bytes, 1), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * size * size);
}

std::string name(const char* what, const Class& c, int map, Layout layout, bool inPlace, int size) {
  return std::string(what) + "/" + c.name + "/" + kMapNames[map] + "/" + kLayoutNames[layout] + "/" +
         (inPlace ? "inplace" : "separate") + "/" + std::to_string(size);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<BenchRatio::Pair> pairs;
  const int sizes[] = {128, 1024};
  for (const Class& c : kClasses) {
    const int products = c.name[1] - '0';
    const int operands = 1 + (c.a >= 2) + (c.o >= 1) + (c.o >= 3) + (c.b >= 2) + (c.w != 0);
    for (int size : sizes) {
      for (Layout layout : {Contiguous, Strided, Negative}) {
        for (bool inPlace : {false, true}) {
          if (inPlace && c.a < 2) continue;  // no srcA plane to share
          const std::string ours = name("kernel", c, 3, layout, inPlace, size);
          const std::string hand = name("hand", c, 3, layout, inPlace, size);
          auto planes = std::make_shared<Setup>();
          setUp(*planes, c, 3, size, layout, inPlace);
          benchmark::RegisterBenchmark(ours.c_str(), [=](benchmark::State& s) { runKernelOn(s, *planes, size); });
          benchmark::RegisterBenchmark(hand.c_str(), [=](benchmark::State& s) {
            if (products == 0) runHand<0>(s, *planes, size, layout);
            if (products == 2) runHand<2>(s, *planes, size, layout);
            if (products == 4) runHand<4>(s, *planes, size, layout);
          });
          pairs.push_back({ours, hand, ours.substr(7) + " vs hand loop"});
        }
      }
      const std::string copy = std::string("memcpy/") + c.name + "/" + std::to_string(size);
      benchmark::RegisterBenchmark(copy.c_str(), [=](benchmark::State& s) { runMemcpy(s, operands, size); });
      pairs.push_back({name("kernel", c, 3, Contiguous, false, size), copy,
                       std::string(c.name) + "/N8/contig/" + std::to_string(size) + " vs memcpy"});
      // Every map: contiguous against strided rows (the generic loop).
      for (int map : {0, 1, 2, 4, 6}) {
        for (Layout layout : {Contiguous, Strided}) {
          const std::string ours = name("kernel", c, map, layout, false, size);
          benchmark::RegisterBenchmark(ours.c_str(), [=](benchmark::State& s) { runKernel(s, c, map, size, layout, false); });
        }
      }
      for (int map : {0, 1, 2, 3, 4, 6})
        pairs.push_back({name("kernel", c, map, Contiguous, false, size), name("kernel", c, map, Strided, false, size),
                         std::string(c.name) + "/" + kMapNames[map] + "/" + std::to_string(size) + " contiguous vs strided"});
    }
  }
  BenchRatio ratios("matte kernels: pixels per second, ours / baseline (above 1: ours faster)", std::move(pairs),
                    BenchRatio::Per::Item, BenchRatio::Show::Rate);
  return ratios.run(argc, argv);
}
