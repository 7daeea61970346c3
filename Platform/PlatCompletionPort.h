#pragma once
// Completion ports: a queue of completion packets {bytes, key, overlapped
// record, error} that threads post and take, and a small executor of a few
// threads per port that runs the overlapped transfers started on descriptors
// tied to the port (positioned reads and writes of the whole count) and
// always posts their completion to the port, failures included.
//
// Every function that fails returns its failure value and leaves the error in
// the calling thread's last error (Plat::lastError, a Win32 code).

#include <cstdint>

#include "Platform/PlatSync.h"  // WaitForever

namespace Plat {

class CompletionPort;

// The record of one overlapped transfer (OVERLAPPED). The starter sets
// offset; status and bytes hold the outcome of the last transfer (0 or a
// Win32 code, and the count). The job fields belong to the executor from the
// start of a transfer until its completion has been posted.
struct Overlapped {
  std::int64_t offset = 0;
  int status = 0;
  std::uint32_t bytes = 0;

  Overlapped* jobNext = nullptr;
  void* jobData = nullptr;
  std::uint32_t jobLength = 0;
  int jobFd = -1;
  bool jobWrite = false;
  bool jobRan = false;  // a write that ran, its completion not yet delivered
  std::uintptr_t jobKey = 0;
  CompletionPort* jobPort = nullptr;
};

// The number of executor threads a port gets unless told otherwise.
inline constexpr int kDefaultExecutorThreads = 4;

// A new port. concurrency is the number of threads meant to serve it at once
// (kept for the caller: threads are not held back); executorThreads (at
// least 1) run its transfers. Null on failure.
CompletionPort* createCompletionPort(int concurrency, int executorThreads = kDefaultExecutorThreads) noexcept;
// Takes the completions of the port's transfers on an executor thread, in
// place of a packet (the arguments of a packet: bytes, key, record, error):
// a read's on the thread that ran it, a write's on the thread that ran it or
// on another one while the next write of the descriptor runs. It runs after
// the descriptor stopped counting as busy (a handler may start transfers and
// close descriptors) and before the transfer stops counting as pending (a
// drain waits for it). Set before the first transfer starts; completions
// that never ran (a dissociated descriptor's queued transfers) still come as
// packets.
using CompletionHandler = void (*)(void* context, std::uint32_t bytes, std::uintptr_t key, Overlapped* overlapped,
                                   int error);
void setCompletionHandler(CompletionPort* port, CompletionHandler handler, void* context) noexcept;
// Stops the executor (transfers started before still run and post), unties
// every descriptor tied to the port and frees it. Packets not taken are
// dropped: no thread may wait on the port any more.
void closeCompletionPort(CompletionPort* port) noexcept;
// Refuses new transfers from now on (their start fails with 995) and waits
// until every transfer started before has posted its completion.
void drainCompletionPort(CompletionPort* port) noexcept;

// A test hook: while held, the executor begins no transfer (those started
// wait in its queue, still pending); a release lets them run.
void holdCompletionPortExecutors(CompletionPort* port, bool held) noexcept;

int completionPortConcurrency(const CompletionPort* port) noexcept;
int completionPortExecutorThreads(const CompletionPort* port) noexcept;
// Transfers started and not yet posted.
int completionPortPendingTransfers(CompletionPort* port) noexcept;

// Ties an open descriptor to the port: its overlapped transfers complete
// there with the key. A descriptor tied before is tied anew. False with 6 for
// a null port or a negative descriptor.
bool associateWithPort(CompletionPort* port, int fd, std::uintptr_t key) noexcept;
// Unties a descriptor before it is closed: its transfers not yet begun
// complete at once with 995 (operation aborted), and the call waits for those
// that run. A descriptor tied to no port is left alone.
void dissociateFromPort(int fd) noexcept;

// Queues a packet (PostQueuedCompletionStatus); error 0 is a success packet.
bool postCompletion(CompletionPort* port, std::uint32_t bytes, std::uintptr_t key, Overlapped* overlapped,
                    int error = 0) noexcept;
// Takes the oldest packet, waiting at most ms milliseconds (WaitForever: no
// time-out) (GetQueuedCompletionStatus). True for a success packet. False
// with *overlapped set for a failure packet (its error is the last error), or
// with *overlapped null and 258 (time-out).
bool getCompletion(CompletionPort* port, std::uint32_t* bytes, std::uintptr_t* key, Overlapped** overlapped,
                   unsigned ms) noexcept;

// Overlapped transfers of length bytes at overlapped->offset on a descriptor
// tied to a port (ReadFile / WriteFile with an OVERLAPPED). The transfer runs
// on the port's executor (the writes of one descriptor one after the other,
// in the order started, and their completions given to the handler in that
// order, the next write running while another executor delivers one that
// ended; reads side by side; a read started by a handler runs next on the
// handler's own executor thread) and its completion is always posted to the
// port (or given to its handler) with the descriptor's key: a read that finds
// fewer bytes completes with the count it read (0 bytes at the end of the
// file fail with 38), a failed transfer with its error. These calls return
// false with 997 (pending) when the transfer was started, or with the
// failure: 6 for a descriptor tied to no port, 995 for a port that is
// draining.
bool readFileOverlapped(int fd, void* data, std::uint32_t length, Overlapped* overlapped) noexcept;
bool writeFileOverlapped(int fd, const void* data, std::uint32_t length, Overlapped* overlapped) noexcept;

}  // namespace Plat
