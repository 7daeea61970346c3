#include "Igc/IgcThread.h"

#include <cxxabi.h>

#include <new>

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcSysErrno.h"
#include "Igc/IgcTls.h"
#include "Platform/PlatError.h"
#include "Platform/PlatThread.h"

namespace {

std::atomic<IgcTranslatorInstaller> translatorInstaller{nullptr};

constexpr int kThreadPriorities[IgcThread__::kPriorityCount] = {-2, -1, 0, 1, 2};

int clampIndex(int index) noexcept {
  return index < 0 ? 0 : index >= IgcThread__::kPriorityCount ? IgcThread__::kPriorityCount - 1 : index;
}

void installTranslator() {
  if (IgcTranslatorInstaller install = translatorInstaller.load()) install();
}

}  // namespace

unsigned IgcLoaderThreadId() noexcept { return Plat::loaderThreadId(); }

void IgcSetTranslatorInstaller(IgcTranslatorInstaller installer) noexcept { translatorInstaller.store(installer); }

IgcThread__::~IgcThread__() {
  if (handle_.load()) IgcUnrecoverable(IgcNewWhere("IgcThread", __LINE__));
}

int IgcThread__::threadPriorityOf(int index) noexcept { return kThreadPriorities[clampIndex(index)]; }

void IgcThread__::setPriority(int index) noexcept {
  priorityIndex_.store(clampIndex(index));
  if (Plat::Thread* h = handle_.load()) applyPriority(h);
}

// Applies the stored index until it no longer changes underneath: whichever
// caller applies last has read the last index stored, so concurrent
// setPriority calls and the start end on the last write.
void IgcThread__::applyPriority(Plat::Thread* h) noexcept {
  int index = priorityIndex_.load();
  for (;;) {
    Plat::setThreadPriority(h, threadPriorityOf(index));  // best effort
    int now = priorityIndex_.load();
    if (now == index) return;
    index = now;
  }
}

void IgcThread__::begin(bool detached, unsigned /*creationFlags: the start is always gated*/) {
  if (handle_.load()) IgcUnrecoverable(IgcNewWhere("IgcThread", __LINE__));
  Plat::Thread* h = nullptr;
  unsigned id = 0;
  int rc = Plat::createThreadGated(detached ? detachedEntry : joinableEntry, this, &h, &id);
  if (rc != 0) throw new IgcEx_System(IgcSysErrno(Plat::errorFromErrno(rc)), IgcNewWhere("IgcThread", __LINE__));
  threadId_.store(id, std::memory_order_relaxed);
  handle_.store(h);
  applyPriority(h);
  // A detached thread may delete the object as soon as it runs.
  Plat::releaseThread(h);
}

int IgcThread__::joinThread() noexcept {
  if (Plat::Thread* h = handle_.load()) {
    exitCode_ = Plat::joinThread(h);
    handle_.store(nullptr);
  }
  return exitCode_;
}

void IgcThread__::detachThread() noexcept {
  if (Plat::Thread* h = handle_.exchange(nullptr)) Plat::closeThread(h);
}

int IgcThread__::runWrapped() {
  if (!IgcThreadsCatchExceptions()) return run();
  try {
    return run();
  } catch (IgcException* e) {
    IgcPostException(e);
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must unwind
  } catch (...) {
    // Out of memory for the exception itself: post an empty entry.
    IgcPostException(new (std::nothrow) IgcEx_Unknown(IgcNewWhere("IgcThread", __LINE__)));
  }
  return kExceptionExitCode;
}

int IgcThread__::joinableEntry(void* self) {
  auto* t = static_cast<IgcThread__*>(self);
  installTranslator();
  int result = t->runWrapped();
  IgcTls::freeBlock();
  return result;
}

int IgcThread__::detachedEntry(void* self) {
  auto* t = static_cast<IgcThread__*>(self);
  installTranslator();
  t->runWrapped();
  IgcTls::freeBlock();
  Plat::closeThread(t->handle_.exchange(nullptr));
  delete t;
  return 0;
}
