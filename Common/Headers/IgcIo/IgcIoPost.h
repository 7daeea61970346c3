#pragma once
// The posted-I/O road of asynchronous I/O: starting a transfer appends an
// entry to one process-wide queue (first in, first out) and signals the
// posted semaphore; one of 32 posted-I/O threads takes it, runs the transfer
// synchronously and ends the request as a completion thread would.
//
// The I/O layer's first grab calls IgcIoPost_Start when IgcIsWinNT is false
// (IgcIoNt_Start otherwise) and its last release IgcIoPost_Stop.

#include <atomic>

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcDq.h"

class IgcIoRequest;
class IgcIoDeviceFile;
class IgcIoPost;
namespace Plat {
class SpinSemaphore;
}
struct IgcIoPost_d {};
struct IgcIoPost_d_cmp {};

// One queue entry. It holds no references: the request lives through the
// reference its issue took, the device through the request's soft reference.
// An entry whose request and device are both null is a stop entry.
class IgcIoPost : public IgcDqNode<IgcIoPost, IgcIoPost_d_cmp, IgcIoPost_d>, public IgcAllocPoolCDT {
 public:
  // Called by a file's startTransfer: the entry joins the tail of the queue
  // under "IgcIoPost  IoPostLock", then the posted semaphore is released once.
  // The queue owns the entry.
  IgcIoPost(IgcIoRequest* request, IgcIoDeviceFile* device);

  IgcIoRequest* request() const noexcept { return request_; }
  IgcIoDeviceFile* device() const noexcept { return device_; }
  bool isStop() const noexcept { return !request_ && !device_; }
  // Appends a stop entry: the thread that takes it ends.
  static void appendStop();

  // Entries waiting in the queue.
  static int queuedCount() noexcept;

 private:
  friend void IgcIoPost_Start();
  friend void IgcIoPost_Stop() noexcept;
  friend int IgcIoPost_LiveThreads() noexcept;
  friend class IgcIoPostThread;

  // A stop entry, appended the same way.
  IgcIoPost();
  void append();
  // The first entry, unlinked (null when the queue is empty).
  static IgcIoPost* take() noexcept;
  // Counts the queued entries.
  static Plat::SpinSemaphore* postedSemaphore();
  // Posted-I/O threads alive.
  static std::atomic<int> liveThreads_;

  IgcIoRequest* request_;
  IgcIoDeviceFile* device_;
};

// The number of posted-I/O threads a start makes.
inline constexpr int IgcIoPost_postThreadCount = 32;

// Sets running and starts the threads (below normal priority). A thread that
// cannot be started stops those that were and leaves by IgcEx_System.
// Nothing more when threads run already.
void IgcIoPost_Start();
// Appends one stop entry per thread, waits until the last thread ended and
// joins them all. Entries still queued (posted during the stop) end as
// Aborted without a transfer; then running is cleared. Entries posted after
// the stop wait in the queue for the next start.
void IgcIoPost_Stop() noexcept;
// Threads started by the last start (0 when stopped), and threads alive.
int IgcIoPost_ThreadCount() noexcept;
int IgcIoPost_LiveThreads() noexcept;
