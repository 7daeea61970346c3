#include "Igc/IgcTls.h"

#include <atomic>
#include <climits>
#include <cstdlib>

#include "Igc/IgcException.h"
#include "Igc/IgcMutex.h"
#include "Platform/PlatThread.h"

namespace {

IgcOnce keyOnce;
Plat::TlsKey key{0};
std::atomic<unsigned> nextThreadNumber{0};
std::atomic<long> live{0};
// The calling thread's block, kept beside the slot so that the hot callers
// (every pool and heap allocation) skip the slot lookup. Cleared whenever the
// thread's block is freed, always on that thread.
thread_local int* tBlock = nullptr;

void destroyBlock(void* block) {
  if (tBlock == block) tBlock = nullptr;
  std::free(block);
  live.fetch_sub(1, std::memory_order_relaxed);
}

// The slot's destructor frees the blocks of every thread that exits, the
// client's threads included.
Plat::TlsKey slot() noexcept {
  keyOnce.call([] {
    if (!Plat::tlsCreate(&key, destroyBlock)) IgcUnrecoverable(IgcNewWhere("IgcTls", __LINE__));
  });
  return key;
}

}  // namespace

int* IgcTls::block() noexcept {
  if (int* cached = tBlock) return cached;
  Plat::TlsKey k = slot();
  if (void* p = Plat::tlsGet(k)) return tBlock = static_cast<int*>(p);
  int* b = static_cast<int*>(std::malloc(kWords * sizeof(int)));
  if (!b) return nullptr;
  live.fetch_add(1, std::memory_order_relaxed);
  int number = static_cast<int>(nextThreadNumber.fetch_add(1, std::memory_order_relaxed) & INT_MAX);
  b[kHeapSlotWord] = 0;
  for (int n = 0; n < kPoolCount; ++n) b[stripeWord(n)] = number;
  for (int w = stripeWord(kPoolCount); w < kWords; ++w) b[w] = 0;
  if (!Plat::tlsSet(k, b)) {
    destroyBlock(b);
    IgcUnrecoverable(IgcNewWhere("IgcTls", __LINE__));
  }
  return tBlock = b;
}

void IgcTls::freeBlock() noexcept {
  Plat::TlsKey k = slot();
  if (void* p = Plat::tlsGet(k)) {
    if (!Plat::tlsSet(k, nullptr)) IgcUnrecoverable(IgcNewWhere("IgcTls", __LINE__));
    destroyBlock(p);
  }
}

long IgcTls::liveBlocks() noexcept { return live.load(std::memory_order_relaxed); }
