// Synchronous reads of an open file (IgcFileRaw::read: registry touch, shared
// transfer hold, whole-count positioned read) beside a plain positioned-read
// loop on the same descriptor, in the same run. One 64 MiB file warm in the
// page cache; blocks at scattered aligned offsets; 1 and 4 threads sharing
// the file. Ratios (ours / plain, real time per block) are printed at the end.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcFileRaw_Path.h"
#include "Platform/PlatFile.h"

namespace {

constexpr std::int64_t kFileSize = 64ll << 20;

struct Fixture {
  std::string path;
  IgcSmartPointer<IgcFileRaw> file;

  Fixture() {
    int fd = Plat::createTempFile(nullptr, "bench", &path);
    if (fd < 0) std::abort();
    std::vector<char> chunk(1 << 20, 'x');
    for (std::int64_t at = 0; at < kFileSize; at += static_cast<std::int64_t>(chunk.size()))
      Plat::writeFileAt(fd, chunk.data(), chunk.size(), at);
    Plat::closeFile(fd);
    file = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
  }
  ~Fixture() {
    file.release();
    Plat::deleteFile(path.c_str());
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The offset of the i-th block: scattered over the file, block aligned.
std::int64_t offsetOf(std::uint64_t i, std::int64_t block) {
  std::uint64_t blocks = static_cast<std::uint64_t>(kFileSize / block);
  return static_cast<std::int64_t>((i * 2654435761u) % blocks) * block;
}

void BM_IgcFileRaw_read(benchmark::State& state) {
  std::int64_t block = state.range(0);
  std::vector<char> buf(static_cast<std::size_t>(block));
  IgcFileRaw* f = fixture().file.get();
  std::uint64_t i = static_cast<std::uint64_t>(state.thread_index()) * 7919;
  for (auto _ : state) {
    f->read(buf.data(), static_cast<int>(block), offsetOf(i++, block));
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * block);
}

void BM_pread(benchmark::State& state) {
  std::int64_t block = state.range(0);
  std::vector<char> buf(static_cast<std::size_t>(block));
  int fd = static_cast<IgcFileRaw_Path*>(fixture().file.get())->fd();
  std::uint64_t i = static_cast<std::uint64_t>(state.thread_index()) * 7919;
  for (auto _ : state) {
    if (Plat::readFileAt(fd, buf.data(), static_cast<std::uint64_t>(block), offsetOf(i++, block)) != block)
      state.SkipWithError("short read");
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * block);
}

constexpr int kBlocks[] = {4096, 65536};
constexpr int kThreads[] = {1, 4};

void blocks(benchmark::internal::Benchmark* b) {
  for (int n : kBlocks) b->Arg(n);
  for (int t : kThreads) b->Threads(t);
  b->UseRealTime();
}

#define PICTAVO_READ_BENCH(fn) BENCHMARK(fn)->Apply(blocks)
PICTAVO_READ_BENCH(BM_IgcFileRaw_read);
PICTAVO_READ_BENCH(BM_pread);

}  // namespace

int main(int argc, char** argv) {
  fixture();
  std::vector<BenchRatio::Pair> pairs;
  for (int block : kBlocks)
    for (int threads : kThreads) {
      const std::string tail = "/" + std::to_string(block) + "/real_time/threads:" + std::to_string(threads);
      pairs.push_back({"BM_IgcFileRaw_read" + tail, "BM_pread" + tail,
                       "block " + std::to_string(block) + " threads " + std::to_string(threads)});
    }
  BenchRatio ratios("ratio ours / plain pread (real time per block; below 1 is faster)", std::move(pairs));
  return ratios.run(argc, argv);
}
