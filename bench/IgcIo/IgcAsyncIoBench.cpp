// Asynchronous requests against plain positioned reads and writes, in the
// same run. Reads: every 64 KiB block of a 1 GiB file warm in the page cache,
// through requests of an open file (a window of requests kept outstanding,
// each reading into a buffer of its own) on the completion-port road and on
// the posted-I/O road, and through four chains of requests on the
// completion-port road (the end of each issues the next), beside a pread
// loop and 4 threads of pread. Writes: the same blocks into a new file each
// iteration, beside a pwrite loop, the same loop on a thread of its own (the
// roads write on their own threads, not on the one that makes and deletes the
// file) and 4 threads of pwrite. The files are made in $TMP (else /tmp) and
// deleted.
// Ratios (best plain time / our time: 1 is as fast as the best plain figure)
// are printed at the end.

#include <benchmark/benchmark.h>

#include "BenchRatio.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "Igc/IgcMisc.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcFileRequest.h"
#include "IgcIo/IgcIoNt.h"
#include "IgcIo/IgcIoPost.h"
#include "IgcIo/IgcIoReceiver.h"
#include "Platform/PlatFile.h"

namespace {

constexpr std::int64_t kFileSize = 1ll << 30;
constexpr int kBlock = 64 << 10;
constexpr int kBlocks = static_cast<int>(kFileSize / kBlock);
constexpr int kWindow = 256;  // requests outstanding at once
constexpr int kThreads = 4;

std::string gReadPath;

void makeReadFile() {
  int fd = Plat::createTempFile(nullptr, "aiob", &gReadPath);
  if (fd < 0) std::abort();
  std::vector<char> chunk(8 << 20);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31);
  for (std::int64_t at = 0; at < kFileSize; at += static_cast<std::int64_t>(chunk.size()))
    if (Plat::writeFileAt(fd, chunk.data(), chunk.size(), at) != static_cast<std::int64_t>(chunk.size())) std::abort();
  // Written back now, so that no write-back runs beside the measurements.
  if (::fsync(fd) != 0) std::abort();
  // Warm the page cache.
  for (std::int64_t at = 0; at < kFileSize; at += static_cast<std::int64_t>(chunk.size()))
    Plat::readFileAt(fd, chunk.data(), chunk.size(), at);
  Plat::closeFile(fd);
}

// A new empty file, made exclusively; its descriptor, and its name in path.
int newWriteFile(std::string* path) {
  int fd = Plat::createTempFile(nullptr, "aiow", path);
  if (fd < 0) std::abort();
  return fd;
}

// ---- plain baselines ----

// The plain loops cycle through as many buffers as the requests' window, so
// that both sides copy from and to the same amount of memory.
using Buffers = std::vector<std::vector<char>>;
Buffers windowBuffers(char fill) { return Buffers(kWindow, std::vector<char>(kBlock, fill)); }

void readRange(int fd, int first, int step, Buffers& bufs) {
  for (int b = first; b < kBlocks; b += step)
    if (Plat::readFileAt(fd, bufs[b % kWindow].data(), kBlock, static_cast<std::int64_t>(b) * kBlock) != kBlock)
      std::abort();
}

void writeRange(int fd, int first, int step, const Buffers& bufs) {
  for (int b = first; b < kBlocks; b += step)
    if (Plat::writeFileAt(fd, bufs[b % kWindow].data(), kBlock, static_cast<std::int64_t>(b) * kBlock) != kBlock)
      std::abort();
}

void BM_ReadPlain(benchmark::State& state) {
  int fd = Plat::openFile(gReadPath.c_str(), Plat::kFileRead);
  Buffers bufs = windowBuffers(0);
  for (auto _ : state) readRange(fd, 0, 1, bufs);
  Plat::closeFile(fd);
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_ReadPlain4Threads(benchmark::State& state) {
  int fd = Plat::openFile(gReadPath.c_str(), Plat::kFileRead);
  Buffers bufs = windowBuffers(0);
  for (auto _ : state) {
    std::vector<std::thread> threads;
    // Each thread reads blocks first + k * step, so no two share a buffer at once.
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([fd, t, &bufs] { readRange(fd, t, kThreads, bufs); });
    for (auto& t : threads) t.join();
  }
  Plat::closeFile(fd);
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

// Each iteration writes a new file with write(fd, bufs), then closes and
// deletes it on this thread.
template <class Write>
void writeNewFiles(benchmark::State& state, Write write) {
  Buffers bufs = windowBuffers('w');
  for (auto _ : state) {
    std::string path;
    int fd = newWriteFile(&path);
    write(fd, bufs);
    Plat::closeFile(fd);
    Plat::deleteFile(path.c_str());
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_WritePlain(benchmark::State& state) {
  writeNewFiles(state, [](int fd, const Buffers& bufs) { writeRange(fd, 0, 1, bufs); });
}

void BM_WritePlainThread(benchmark::State& state) {
  writeNewFiles(state, [](int fd, const Buffers& bufs) {
    std::thread writer([fd, &bufs] { writeRange(fd, 0, 1, bufs); });
    writer.join();
  });
}

void BM_WritePlain4Threads(benchmark::State& state) {
  writeNewFiles(state, [](int fd, const Buffers& bufs) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([fd, t, &bufs] { writeRange(fd, t, kThreads, bufs); });
    for (auto& t : threads) t.join();
  });
}

// ---- asynchronous requests ----

// A window of buffers, each free again when its request has ended. The
// issuing thread polls the slots (a client that sleeps would add a wake-up
// to every completion).
class Window {
 public:
  Window() : buffers_(kWindow, std::vector<char>(kBlock, 'w')), busy_(kWindow) {
    for (int i = 0; i < kWindow; ++i) receivers_.emplace_back(this, i);
  }

  // Waits for a free buffer and marks it busy.
  int take() {
    for (int spins = 0;; ++spins) {
      for (int k = 0; k < kWindow; ++k) {
        int i = (next_ + k) % kWindow;
        if (!busy_[i].load(std::memory_order_acquire)) {
          busy_[i].store(true, std::memory_order_relaxed);
          next_ = i + 1;
          return i;
        }
      }
      if (spins > 1000) std::this_thread::yield();
    }
  }
  void waitAll() {
    for (int i = 0; i < kWindow; ++i)
      while (busy_[i].load(std::memory_order_acquire)) std::this_thread::yield();
  }
  char* buffer(int i) { return buffers_[i].data(); }
  IgcIoReceiver* receiver(int i) { return &receivers_[i]; }

 private:
  class Slot : public IgcIoReceiver {
   public:
    Slot(Window* w, int i) : w_(w), i_(i) {}
    void requestIssued(IgcIoRequest*) override {}
    void requestDone(IgcIoRequest* r) override {
      if (r->state() != IgcIoRequestState::Done) std::abort();
    }
    void dispose(IgcIoRequest*) override { w_->busy_[i_].store(false, std::memory_order_release); }

   private:
    Window* w_;
    int i_;
  };

  std::vector<std::vector<char>> buffers_;
  std::vector<std::atomic<bool>> busy_;
  std::vector<Slot> receivers_;
  int next_ = 0;
};

// Issues every block of the file through requests.
void transferAll(IgcFileRaw* file, Window& window, bool write) {
  for (int b = 0; b < kBlocks; ++b) {
    int slot = window.take();
    IgcSmartPointer<IgcIoRequest> r(new IgcFileRequest());
    r->setPayload(0, window.buffer(slot), kBlock);
    r->setOffset(static_cast<std::int64_t>(b) * kBlock);
    r->attachReceiver(window.receiver(slot));
    if (write)
      file->issueWrite(r.get());
    else
      file->issueRead(r.get());
  }
  window.waitAll();
}

// Four chains of reads, one per transfer in flight, over the blocks and
// buffers of the plain threads (chain c reads blocks c, c + 4, ... into
// buffer block % 256): the end of each read issues the chain's next one, so
// a chain's buffers are written by the thread that ends its reads, as each
// plain thread writes its own buffers.
class Chains {
 public:
  explicit Chains(IgcFileRaw* file) : file_(file), buffers_(windowBuffers('w')) {}

  void readAll() {
    ended_ = 0;
    for (int c = 0; c < kThreads; ++c) issue(c);
    std::unique_lock<std::mutex> lock(mutex_);
    allEnded_.wait(lock, [this] { return ended_ == kThreads; });
  }

 private:
  class Request : public IgcFileRequest {
   public:
    Request(Chains* chains, int block) noexcept : chains_(chains), block_(block) {}
    void completed() override {
      if (state() != IgcIoRequestState::Done) std::abort();
      IgcFileRequest::completed();
      if (block_ + kThreads < kBlocks) {
        chains_->issue(block_ + kThreads);
      } else {
        // Told under the mutex, so that the chains outlive the telling.
        std::lock_guard<std::mutex> lock(chains_->mutex_);
        if (++chains_->ended_ == kThreads) chains_->allEnded_.notify_one();
      }
    }

   private:
    Chains* chains_;
    int block_;
  };

  void issue(int block) {
    IgcSmartPointer<IgcIoRequest> r(new Request(this, block));
    r->setPayload(0, buffers_[block % kWindow].data(), kBlock);
    r->setOffset(static_cast<std::int64_t>(block) * kBlock);
    file_->issueRead(r.get());
  }

  IgcFileRaw* file_;
  Buffers buffers_;
  std::mutex mutex_;
  std::condition_variable allEnded_;
  int ended_ = 0;  // chains at their last block, under mutex_
};

void startRoad(bool posted) {
  IgcSetWin9xRoad(posted);
  if (posted)
    IgcIoPost_Start();
  else
    IgcIoNt_Start();
}

void stopRoad(bool posted) {
  if (posted)
    IgcIoPost_Stop();
  else
    IgcIoNt_Stop();
  IgcSetWin9xRoad(false);
}

void BM_ReadAsync(benchmark::State& state, bool posted) {
  startRoad(posted);
  {
    IgcSmartPointer<IgcFileRaw> file = IgcFileRaw::open(IgcPathName(gReadPath.c_str()), IgcFileRaw::ModeRead);
    Window window;
    for (auto _ : state) transferAll(file.get(), window, false);
  }
  stopRoad(posted);
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_ReadAsyncPortChained(benchmark::State& state) {
  startRoad(false);
  {
    IgcSmartPointer<IgcFileRaw> file = IgcFileRaw::open(IgcPathName(gReadPath.c_str()), IgcFileRaw::ModeRead);
    Chains chains(file.get());
    for (auto _ : state) chains.readAll();
  }
  stopRoad(false);
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_WriteAsync(benchmark::State& state, bool posted) {
  startRoad(posted);
  {
    Window window;
    for (auto _ : state) {
      std::string path;
      Plat::closeFile(newWriteFile(&path));
      IgcSmartPointer<IgcFileRaw> file = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeReadWrite);
      transferAll(file.get(), window, true);
      file.release();
      Plat::deleteFile(path.c_str());
    }
  }
  stopRoad(posted);
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_ReadAsyncPort(benchmark::State& s) { BM_ReadAsync(s, false); }
void BM_ReadAsyncPosted(benchmark::State& s) { BM_ReadAsync(s, true); }
void BM_WriteAsyncPort(benchmark::State& s) { BM_WriteAsync(s, false); }
void BM_WriteAsyncPosted(benchmark::State& s) { BM_WriteAsync(s, true); }

#define PICTAVO_IO_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)
PICTAVO_IO_BENCH(BM_ReadPlain);
PICTAVO_IO_BENCH(BM_ReadPlain4Threads);
PICTAVO_IO_BENCH(BM_ReadAsyncPort);
PICTAVO_IO_BENCH(BM_ReadAsyncPortChained);
PICTAVO_IO_BENCH(BM_ReadAsyncPosted);
PICTAVO_IO_BENCH(BM_WritePlain);
PICTAVO_IO_BENCH(BM_WritePlainThread);
PICTAVO_IO_BENCH(BM_WritePlain4Threads);
PICTAVO_IO_BENCH(BM_WriteAsyncPort);
PICTAVO_IO_BENCH(BM_WriteAsyncPosted);

// Every road against each plain figure (plain time / ours): the smallest of
// its ratios is the one against the best, that is the fastest, plain figure.
std::vector<BenchRatio::Pair> pairs() {
  const std::string suffix = "/min_time:1.000/real_time";
  std::vector<BenchRatio::Pair> out;
  for (const char* op : {"Read", "Write"})
    for (const char* road : {"Port", "Posted"})
      for (const char* plain : {"Plain", "PlainThread", "Plain4Threads"}) {
        if (std::string(op) == "Read" && std::string(plain) == "PlainThread") continue;
        out.push_back({std::string("BM_") + op + "Async" + road + suffix, std::string("BM_") + op + plain + suffix,
                       std::string(op) + " " + road + " vs " + plain});
        if (std::string(op) == "Read" && std::string(road) == "Port")
          out.push_back({"BM_ReadAsyncPortChained" + suffix, std::string("BM_Read") + plain + suffix,
                         std::string("Read Port chained vs ") + plain});
      }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  makeReadFile();
  BenchRatio reporter("ratio plain / ours (real time per GiB; 1 is as fast as the plain figure)", pairs(),
                      BenchRatio::Per::Iteration, BenchRatio::Show::Speedup);
  int status = reporter.run(argc, argv);
  Plat::deleteFile(gReadPath.c_str());
  return status;
}
