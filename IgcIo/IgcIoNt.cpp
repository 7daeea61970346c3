/*
 * Runs the completion ports on which asynchronous transfers end. IgcIoNt_Start opens the file port
 * and, with networking on, the net port; IgcIoNt_Stop closes them. A completion reaches
 * endCompleted from a port thread in IgcIoNt_ServicePort or from the port's handler, and goes on
 * to IgcIoDevice::endTransfer. A port must be closed with the thread count and stop semaphore it
 * was created with, because closing waits once per thread.
 */
#include "IgcIo/IgcIoNt.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcIoNet.h"
#include "Igc/IgcMisc.h"
#include "Igc/IgcSemaphore.h"
#include "IgcIo/IgcIoCompletionThread_.h"
#include "IgcIo/IgcIoDevice.h"
#include "IgcIo/IgcIoSettings.h"
#include "Platform/PlatCompletionPort.h"
#include "Platform/PlatError.h"

namespace {

// Priority indexes of the port threads: below normal for files, above normal
// for sockets.
constexpr int kFilePriority = 1;
constexpr int kNetPriority = 3;

std::atomic<int> gConcurrency{0};
std::atomic<Plat::CompletionPort*> gFilePort{nullptr};
std::atomic<int> gFileThreads{0};
std::atomic<Plat::CompletionPort*> gNetPort{nullptr};
std::atomic<int> gNetThreads{0};
// One semaphore per port: with a shared one, closing a port could count the exits of the other
// port's threads.
IgcLazySemaphore gFileStop;
IgcLazySemaphore gNetStop;

// The threads of each open port, so that closing joins them.
struct PortThreads {
  Plat::CompletionPort* port;
  std::vector<IgcIoCompletionThread_*> threads;
};
IgcMutex gPortsLock("IgcIoNt  Ports");
std::vector<PortThreads>* gPorts = nullptr;  // process lifetime, under gPortsLock

// Moves the threads out and drops the port's entry, so that closePort can join them without
// holding gPortsLock. An unknown port gives an empty list.
std::vector<IgcIoCompletionThread_*> takeThreads(Plat::CompletionPort* port) {
  IgcIoLock lock(gPortsLock);
  std::vector<IgcIoCompletionThread_*> threads;
  if (!gPorts) return threads;
  for (auto it = gPorts->begin(); it != gPorts->end(); ++it) {
    if (it->port == port) {
      threads.swap(it->threads);
      gPorts->erase(it);
      break;
    }
  }
  return threads;
}

// Ends threadCount threads of the port and closes it.
void closePort(Plat::CompletionPort* port, int threadCount, IgcSemaphore* stop) noexcept {
  std::vector<IgcIoCompletionThread_*> threads;
  try {
    threads = takeThreads(port);
  } catch (...) {
  }
  Plat::drainCompletionPort(port);
  // A packet without an overlapped makes the thread that takes it leave its loop. With threadCount
  // 4, four packets end four threads, and the four waits below match their releases.
  for (int i = 0; i < threadCount; ++i) Plat::postCompletion(port, 0, 0, nullptr);
  for (int i = 0; i < threadCount; ++i) stop->wait();
  // A thread releases the semaphore before it has fully returned, so it must be joined before its
  // object is deleted.
  for (IgcIoCompletionThread_* t : threads) {
    t->join();
    delete t;
  }
  Plat::closeCompletionPort(port);
}

// The end of one transfer, whichever thread learns of it: a completion
// thread that took its packet, or the executor thread that ran it.
void endCompleted(bool ok, int error, std::uint32_t bytes, std::uintptr_t key, Plat::Overlapped* overlapped) noexcept {
  IgcIoRequest* r = IgcIoRequest::fromOverlapped(overlapped);
  // The request lives until endTransfer drops its issue reference, and
  // keeps its device's memory as long.
  IgcIoDevice* device = r->currentDevice();
  bool closed = false;
  // The device is null once cancelAll has detached it. The request was unlinked there already, so
  // only endTransfer remains.
  if (device) {
    {
      // Device before request, the same order as in IgcIoDeviceFile; the reverse could deadlock.
      IgcIoLock d(device->deviceMutex());
      IgcIoLock request(r->mutex());
      r->unlink();
    }
    if (!ok) {
      // A closed handle or a cancelled operation aborts the request without posting an exception.
      if (error == Plat::kErrorInvalidHandle || error == Plat::kErrorOperationAborted) {
        r->abort();
      } else if (error == Plat::kErrorNetnameDeleted) {
        // Makes endTransfer call closedNotification on the device.
        closed = true;
        r->abort();
      } else {
        // Making or posting the exception may throw, which must neither leave this noexcept
        // function nor skip the abort.
        try {
          IgcPostException(new IgcEx_System(IgcSysErrno(error), IgcHere));
        } catch (...) {
        }
        r->abort();
      }
    } else if (bytes == 0 && key == 0) {
      closed = true;
      r->abort();
    }
  }
  IgcIoDevice::endTransfer(r, device, static_cast<int>(bytes), closed);
}

// The port's executors end the transfers themselves: no completion thread.
void endOnExecutor(void*, std::uint32_t bytes, std::uintptr_t key, Plat::Overlapped* overlapped, int error) noexcept {
  if (overlapped) endCompleted(error == 0, error, bytes, key, overlapped);
}

}  // namespace

Plat::CompletionPort* IgcIoNt_CreatePort(int priorityIndex, int threadCount, IgcSemaphore* stopSemaphore) {
  Plat::CompletionPort* port = Plat::createCompletionPort(gConcurrency.load(std::memory_order_relaxed));
  if (!port) throw new IgcEx_System(IgcSysErrno::last(), IgcHere);
  Plat::setCompletionHandler(port, &endOnExecutor, nullptr);
  // Counts the finished rounds: if the third thread fails to start, closePort stops two.
  int started = 0;
  try {
    {
      IgcIoLock lock(gPortsLock);
      if (!gPorts) gPorts = new std::vector<PortThreads>();
      gPorts->push_back(PortThreads{port, {}});
      gPorts->back().threads.reserve(static_cast<std::size_t>(std::max(threadCount, 0)));
    }
    for (; started < threadCount; ++started) {
      // Deletes the thread object if setPriority or start throws; after that the port's list owns
      // it.
      std::unique_ptr<IgcIoCompletionThread_> t(new IgcIoCompletionThread_(port, stopSemaphore));
      t->setPriority(priorityIndex);
      t->start();
      IgcIoLock lock(gPortsLock);
      for (PortThreads& p : *gPorts)
        if (p.port == port) p.threads.push_back(t.release());  // reserved: cannot throw
    }
  } catch (...) {
    closePort(port, started, stopSemaphore);
    throw;
  }
  return port;
}

void IgcIoNt_ClosePort(Plat::CompletionPort* port, int threadCount, IgcSemaphore* stopSemaphore) noexcept {
  if (port) closePort(port, threadCount, stopSemaphore);
}

void IgcIoNt_Associate(Plat::CompletionPort* port, int handle) {
  if (!port) IgcUnrecoverableHere();
  // The key is the complement of the handle, so handle 3 gives a key ending in hex FC. It is
  // nonzero for every handle from 0 up, so endCompleted does not take a zero-byte transfer with
  // this key for a close.
  if (!Plat::associateWithPort(port, handle, ~static_cast<std::uintptr_t>(handle)))
    throw new IgcEx_System(IgcSysErrno::last(), IgcHere);
}

void IgcIoNt_ServicePort(Plat::CompletionPort* port) {
  for (;;) {
    std::uint32_t bytes = 0;
    std::uintptr_t key = 0;
    Plat::Overlapped* overlapped = nullptr;
    bool ok = Plat::getCompletion(port, &bytes, &key, &overlapped, Plat::WaitForever);
    int error = ok ? 0 : Plat::lastError();
    // A failed transfer still brings its overlapped and is ended below. Only a result without one
    // ends the loop.
    if (!overlapped) return;
    endCompleted(ok, error, bytes, key, overlapped);
  }
}

void IgcIoNt_Start() {
  if (gFilePort.load()) return;
  IgcIoSettings& settings = IgcIoSettings::instance();
  gConcurrency.store(IgcCpuCount());
  // Zero stands for unset: 8 CPUs give 16 threads, and the number is written back to the settings.
  if (settings.completionThreads() == 0) settings.setCompletionThreads(2 * IgcCpuCount());
  int fileThreads = settings.completionThreads();
  Plat::CompletionPort* filePort = IgcIoNt_CreatePort(kFilePriority, fileThreads, gFileStop.get());
  // Stored before the port, so whoever sees the port also sees its thread count.
  gFileThreads.store(fileThreads);
  gFilePort.store(filePort);
  if (!settings.networkOn()) return;
  try {
    if (settings.netCompletionThreads() == 0) settings.setNetCompletionThreads(2 * IgcCpuCount());
    int netThreads = settings.netCompletionThreads();
    Plat::CompletionPort* netPort = IgcIoNt_CreatePort(kNetPriority, netThreads, gNetStop.get());
    gNetThreads.store(netThreads);
    gNetPort.store(netPort);
    IgcIoNetStart(true);
  } catch (...) {
    // The file port is already open here, so it is closed too; a net port not yet stored is
    // skipped.
    IgcIoNt_Stop();
    throw;
  }
}

void IgcIoNt_Stop() noexcept {
  // The exchange hands the port to one caller only, so a repeated stop does not close it twice.
  if (Plat::CompletionPort* port = gFilePort.exchange(nullptr)) {
    closePort(port, gFileThreads.exchange(0), gFileStop.peek());
  }
  if (Plat::CompletionPort* port = gNetPort.exchange(nullptr)) {
    closePort(port, gNetThreads.exchange(0), gNetStop.peek());
    IgcIoNetStop();
  }
}

Plat::CompletionPort* IgcIoNt_FilePort() noexcept { return gFilePort.load(); }
int IgcIoNt_FileThreadCount() noexcept { return gFileThreads.load(); }
int IgcIoNt_Concurrency() noexcept { return gConcurrency.load(); }
Plat::CompletionPort* IgcIoNt_NetPort() noexcept { return gNetPort.load(); }
