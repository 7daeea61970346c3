#include "IgcIo/IgcFileRaw_Path.h"

#include <limits>
#include <string>

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcMisc.h"
#include "Igc/IgcSysErrno.h"
#include "IgcIo/IgcFileFailSimulator.h"
#include "IgcIo/IgcFileOps.h"
#include "IgcIo/IgcFileSpec_Path.h"
#include "IgcIo/IgcIoException.h"
#include "IgcIo/IgcIoNt.h"
#include "IgcIo/IgcIoPost.h"
#include "IgcIo/IgcIoRequest.h"
#include "Platform/PlatCompletionPort.h"
#include "Platform/PlatError.h"
#include "Platform/PlatFile.h"

namespace {

// Descriptors opened by openHandle and not yet closed by closeSystemHandle;
// changed under the registry lock and an exclusive hold of the file.
std::atomic<int> gOpenHandleCount{0};

constexpr int kAccess = 0, kCreation = 1, kLastWrite = 2;

IgcEx_System* systemCause() { return new IgcEx_System(IgcSysErrno::last(), IgcHere); }

std::int64_t nowMs() { return IgcDate().milliseconds(); }

std::int64_t msOf(std::uint64_t fileTime) { return IgcDate(IgcFileTime{fileTime}).milliseconds(); }

template <class Record>
Record recordOf(const Plat::FileInfo& info) {
  Record r;
  r.modifyTime = info.modifyTime;
  r.changeTime = info.changeTime;
  r.size = info.size;
  r.inode = info.inode;
  r.device = info.device;
  r.known = true;
  return r;
}

[[noreturn]] void throwDead(const IgcString& name) {
  std::string text = std::string("File is dead: ") + (name.c_str() ? name.c_str() : "");
  throw new IgcEx_LogicError(IgcHere, text.c_str());
}

// offset + length, both checked; IgcEx_Overflow past the 64-bit range.
std::int64_t endOf(std::int64_t offset, std::int64_t length) {
  if (offset < 0 || length < 0 || length > std::numeric_limits<std::int64_t>::max() - offset)
    throw new IgcEx_Overflow(IgcHere);
  return offset + length;
}

// The identity of the file that createTemp made for this file spec, when it did.
bool madeIdentityOf(IgcFileSpec* spec, std::uint64_t* device, std::uint64_t* inode) noexcept {
  const IgcFileSpec_Path* p = dynamic_cast<const IgcFileSpec_Path*>(spec);
  return p && p->madeIdentity(device, inode);
}

// The system error behind an open failure is a sharing violation.
bool isSharingViolation(IgcException* openFailure) noexcept {
  const IgcEx_System* cause = dynamic_cast<const IgcEx_System*>(openFailure->causePtr());
  return cause && cause->code() == Plat::kErrorSharingViolation;
}

}  // namespace

int IgcFileRaw::openHandleCount() noexcept { return gOpenHandleCount.load(std::memory_order_relaxed); }

// ---- construction ----

IgcFileRaw_Path::IgcFileRaw_Path(IgcFileSpec* spec, int mode, bool created)
    : IgcFileRaw(spec), mode_(mode), wasCreated_(created || mode == ModeTemp) {
  std::int64_t now = nowMs();
  for (std::atomic<std::int64_t>& t : times_) t.store(now, std::memory_order_relaxed);
  IgcTransferHold hold(transferLock_, this);
  ensureOpen(hold);
}

IgcFileRaw_Path::~IgcFileRaw_Path() {
  IgcMutexLock registry(registryLock());
  IgcTransferHold hold(transferLock_, this);
  try {
    closeHandleLocked(hold);
  } catch (IgcException* e) {
    IgcPostException(e);
  }
  unlist();
}

IgcSmartPointer<IgcFileRaw> IgcFileRaw_Path::create(IgcFileSpec* spec, int mode) {
  // Built and adopted under the registry lock: another opener never finds
  // the listed file before it has its first reference.
  IgcMutexLock registry(registryLock());
  return IgcSmartPointer<IgcFileRaw>(new IgcFileRaw_Path(spec, mode, false));
}

IgcSmartPointer<IgcFileRaw> IgcFileRaw_Path::createGrown(IgcFileSpec* spec, std::int64_t size) {
  IgcSmartPointer<IgcFileRaw> file = create(spec, ModeTemp);
  // Grown outside the registry lock: a failure releases the file, and its
  // final close meets the device layer's locks, which come first.
  static_cast<IgcFileRaw_Path*>(file.get())->growTo(size);
  return file;
}

// ---- the registry side ----

IgcPathName IgcFileRaw_Path::path() const {
  IgcSmartPointer<IgcFileSpec> s = spec();
  const IgcFileSpec_Path* p = dynamic_cast<const IgcFileSpec_Path*>(s.get());
  if (!p) throw new IgcIoEx_IncompatibleFileSpecs(s ? s->name() : nullptr, IgcHere);
  return p->path();
}

IgcFileSpec_Path* IgcFileRaw_Path::asPathSpec(IgcFileSpec* spec) const {
  IgcFileSpec_Path* p = dynamic_cast<IgcFileSpec_Path*>(spec);
  if (!p) throw new IgcIoEx_IncompatibleFileSpecs(specName().c_str(), IgcHere);
  return p;
}

void IgcFileRaw_Path::ensureOpen(IgcTransferHold& hold) {
  if (isDead()) throwDead(specName());
  hold.lockExclusive();
  if (isOpen()) return;
  openHandle(hold);
  if (mode() == ModeCreate) mode_.store(ModeReadWrite, std::memory_order_relaxed);
  listFirst();
}

void IgcFileRaw_Path::closeHandleLocked(IgcTransferHold& hold) {
  hold.lockExclusive();
  if (!isOpen()) return;
  // Unlisted first: the descriptor is gone even when its close fails.
  unlist();
  closeSystemHandle();
}

void IgcFileRaw_Path::touch() {
  if (!isOpen() || isListedFirst()) return;
  IgcMutexLock registry(registryLock());
  if (isOpen() && !isDead()) listFirst();
}

int IgcFileRaw_Path::handleFor(IgcTransferHold& hold) {
  if (!isOpen()) {
    hold.release();
    IgcMutexLock registry(registryLock());
    ensureOpen(hold);
  }
  return fd();
}

void IgcFileRaw_Path::closeHandle() {
  if (!isOpen()) return;
  // The file is shared by every user of its path: a user that pauses must not
  // take the descriptor from under another one's transfers. A transfer given
  // to the system and not yet ended would end aborted when the descriptor
  // goes, so the handle stays open while any is in flight. The device's mutex
  // comes first (the posted-I/O threads hold it through a transfer that takes
  // the registry lock); requests waiting in the device's queues start later
  // and open the file again on demand.
  IgcIoLock device(deviceMutex());
  if (!inFlight().isEmpty()) return;
  IgcMutexLock registry(registryLock());
  IgcTransferHold hold(transferLock_, this);
  closeHandleLocked(hold);
  mode_.store(ModeRead, std::memory_order_relaxed);
}

void IgcFileRaw_Path::makeWritable() {
  if (isWritable()) return;
  IgcMutexLock registry(registryLock());
  if (refs() > 1) throw new IgcIoEx_WriteAccess_UseConflict_ThisApplication(specName().c_str(), IgcHere);
  IgcTransferHold hold(transferLock_, this, IgcTransferHold::Exclusive);
  closeHandleLocked(hold);
  mode_.store(ModeReadWrite, std::memory_order_relaxed);
  try {
    ensureOpen(hold);
    return;
  } catch (IgcException* openFailure) {
    mode_.store(ModeRead, std::memory_order_relaxed);
    try {
      ensureOpen(hold);
    } catch (IgcException* again) {
      IgcExceptionPtr drop(openFailure);
      throw new IgcIoEx_WriteAccess_UseConflict_DidNotRecoverReadAccess(specName().c_str(), IgcHere, again);
    }
    // Read access is back. A sharing violation (the system refusing writers
    // because another program uses the file: ETXTBSY for a running program,
    // EBUSY) is the other application's conflict; any other failure (no
    // permission, a read-only file system) is raised as it is.
    if (isSharingViolation(openFailure))
      throw new IgcIoEx_WriteAccess_UseConflict_OtherApplication(specName().c_str(), IgcHere, openFailure);
    throw openFailure;
  }
}

void IgcFileRaw_Path::kill() {
  cancelAll();
  if (isDead()) return;
  IgcMutexLock registry(registryLock());
  IgcTransferHold hold(transferLock_, this, IgcTransferHold::Exclusive);
  dead_.store(true, std::memory_order_release);
  closeHandleLocked(hold);
  unlist();
}

void IgcFileRaw_Path::finalClose() noexcept {
  try {
    kill();
  } catch (IgcException* e) {
    IgcPostException(e);
  } catch (...) {
    IgcPostException(new (std::nothrow) IgcEx_Unknown(IgcStaticNowhere()));
  }
  if (deleteOnClose()) {
    try {
      // By the record of its last close: a file that took the name since
      // stays (nothing else holds the file now).
      if (record_.known) Plat::deleteFileIfSame(path().text(), record_.device, record_.inode);
    } catch (IgcException* e) {
      IgcExceptionPtr drop(e);
    } catch (...) {
    }
    setDeleteOnClose(false);
  }
}

bool IgcFileRaw_Path::namesFileAtPath() const {
  int fd = this->fd();
  if (fd < 0) return false;
  Plat::FileInfo held, named;
  if (!Plat::fileInfoOf(fd, &held) || !Plat::fileInfo(path().text(), &named)) return false;
  // The descriptor keeps its inode alive, so no other file can have it.
  return held.device == named.device && held.inode == named.inode;
}

// ---- requests ----

void IgcFileRaw_Path::issueRead(IgcIoRequest* request) {
  std::int64_t offset = request->offset();
  std::int64_t length = request->length();
  std::int64_t size = this->size();
  // Compared without adding, so that no sum can wrap.
  if (offset < 0 || length < 0 || offset > size || length > size - offset)
    throw new IgcIoEx_Unexpected_EndOfFile(path().text(), IgcHere);
  request->setDevice(this);
  request->setKind(IgcIoRequestKind::Read);
  request->setSortOffset(offset);
  issue(request);
}

void IgcFileRaw_Path::issueWrite(IgcIoRequest* request) {
  std::int64_t offset = request->offset();
  extendRecordedSize(offset, request->length());
  request->setDevice(this);
  request->setKind(IgcIoRequestKind::Write);
  request->setSortOffset(offset);
  issue(request);
}

void IgcFileRaw_Path::extendRecordedSize(std::int64_t offset, std::int64_t length) {
  std::int64_t end = endOf(offset, length);
  if (end <= size()) return;
  IgcTransferHold hold(transferLock_, this, IgcTransferHold::Exclusive);
  if (end > size()) size_.store(end, std::memory_order_release);
}

std::int64_t IgcFileRaw_Path::appendOffset(std::int64_t size, std::int64_t alignment, std::int64_t start) {
  if (alignment <= 0) return size;
  // A start at or past the size is itself the first such position.
  if (size <= start) return start;
  std::int64_t k = (size - start - 1) / alignment + 1;
  if (k > (std::numeric_limits<std::int64_t>::max() - start) / alignment) throw new IgcEx_Overflow(IgcHere);
  return start + alignment * k;
}

std::int64_t IgcFileRaw_Path::reserveAppend(std::int64_t length, std::int64_t alignment, std::int64_t start) {
  IgcTransferHold hold(transferLock_, this, IgcTransferHold::Exclusive);
  std::int64_t size = this->size();
  std::int64_t offset = appendOffset(size, alignment, start);
  std::int64_t end = endOf(offset, length);
  if (end > size) size_.store(end, std::memory_order_release);
  return offset;
}

std::int64_t IgcFileRaw_Path::issueAppend(IgcIoRequest* request, std::int64_t alignment, std::int64_t start) {
  std::int64_t offset = reserveAppend(request->length(), alignment, start);
  request->setOffset(offset);
  issueWrite(request);
  return offset;
}

std::int64_t IgcFileRaw_Path::appendSync(const void* data, int length, std::int64_t alignment, std::int64_t start) {
  std::int64_t offset = reserveAppend(length, alignment, start);
  writeAt(data, length, offset);
  return offset;
}

void IgcFileRaw_Path::completed(IgcIoRequest* request, int bytes) {
  bool writes = request->kind() == IgcIoRequestKind::Write;
  if (bytes != request->length()) {
    // The thread that received the completion posts the failure and ends the
    // request as aborted.
    if (writes) throw new IgcIoEx_WriteFailure(path().text(), IgcHere);
    throw new IgcIoEx_ReadFailure(path().text(), IgcHere);
  }
  // A write that arrived in a file removed meanwhile is lost with it (a
  // write that failed on its thread was reported there). The posted road's
  // synchronous write checked that on its own thread.
  if (writes && IgcIsWinNT() && request->state() == IgcIoRequestState::InFlight) {
    IgcTransferHold hold(transferLock_, this, IgcTransferHold::Shared);
    if (isOpen()) checkStillNamed(fd(), true);
  }
  request->finish();
}

void IgcFileRaw_Path::checkStillNamed(int fd, bool besideWrites) {
  Plat::FileInfo info;
  if (besideWrites ? Plat::fileNamesRemoved(fd) : Plat::fileInfoOf(fd, &info) && info.links == 0)
    throw new IgcIoEx_WriteFailure(path().text(), IgcHere,
                                   new IgcEx_System(IgcSysErrno(Plat::kErrorFileNotFound), IgcHere));
}

void IgcFileRaw_Path::startTransfer(IgcIoRequest* request) {
  touch();
  if (!IgcIsWinNT()) {
    // The posted-I/O queue owns the entry.
    new IgcIoPost(request, this);
    return;
  }
  bool writes = request->kind() == IgcIoRequestKind::Write;
  int length = request->length();
  if (length < 0) {
    IgcEx_System* cause = new IgcEx_System(IgcSysErrno(Plat::kErrorInvalidParameter), IgcHere);
    if (writes) throw new IgcIoEx_WriteFailure(path().text(), IgcHere, cause);
    throw new IgcIoEx_ReadFailure(path().text(), IgcHere, cause);
  }
  IgcTransferHold hold(transferLock_, this, IgcTransferHold::Shared);
  int fd;
  if (writes) {
    if (IgcFileFailSimulator::fails(length)) throw new IgcIoEx_SimulatedWriteFailure(path().text(), IgcHere);
    fd = handleFor(hold);
  } else {
    fd = readHandle(hold);
  }
  void* data = request->data();
  auto start = [&] {
    return writes ? Plat::writeFileOverlapped(fd, data, static_cast<std::uint32_t>(length), request->overlapped())
                  : Plat::readFileOverlapped(fd, data, static_cast<std::uint32_t>(length), request->overlapped());
  };
  bool started = start();
  if (!started && Plat::lastError() == Plat::kErrorInvalidHandle) {
    // Opened while no port ran, or before the port was made anew: tied now.
    if (Plat::CompletionPort* port = IgcIoNt_FilePort()) {
      IgcIoNt_Associate(port, fd);
      started = start();
    }
  }
  if (started) {
    transferDone(writes);
    return;
  }
  // Pending: the transfer runs on and completes through the port.
  if (Plat::lastError() == Plat::kErrorIoPending) return;
  if (writes) throw new IgcIoEx_WriteFailure(path().text(), IgcHere, systemCause());
  throw new IgcIoEx_ReadFailure(path().text(), IgcHere, systemCause());
}

// ---- the system side ----

void IgcFileRaw_Path::openHandle(IgcTransferHold&) {
  IgcPathName p = path();
  if (gOpenHandleCount.load(std::memory_order_relaxed) >= kMaxOpenHandles)
    throw new IgcIoEx_MaxOpenFilesExceeded(p.text(), IgcHere);
  int mode = this->mode();
  unsigned flags = 0;
  bool truncates = false;
  std::uint64_t madeDevice = 0, madeInode = 0;
  switch (mode) {
    case ModeCreate:
      flags = Plat::kFileReadWrite | Plat::kFileCreate | Plat::kFileTruncate;
      truncates = true;
      break;
    case ModeRead:
      flags = Plat::kFileRead;
      break;
    case ModeReadWrite:
      flags = Plat::kFileReadWrite;
      break;
    case ModeTruncate:
      flags = Plat::kFileReadWrite | Plat::kFileCreate | Plat::kFileTruncate;
      truncates = true;
      break;
    case ModeTemp:
      // Never through a link. The file made for the name by createTemp must
      // still be there (it is not made again), and be the same file.
      flags = Plat::kFileReadWrite | Plat::kFileNoFollow | Plat::kFilePrivate;
      if (!madeIdentityOf(spec().get(), &madeDevice, &madeInode)) flags |= Plat::kFileCreate;
      break;
    default:
      IgcUnrecoverableHere();
  }
  int fd = Plat::openFile(p.text(), flags);
  if (fd < 0) throw new IgcIoEx_OpenFailure(p.text(), IgcHere, systemCause());
  if (madeDevice != 0 || madeInode != 0) {
    Plat::FileInfo opened;
    if (!Plat::fileInfoOf(fd, &opened) || opened.device != madeDevice || opened.inode != madeInode) {
      IgcEx_System* cause = opened.inode ? new IgcEx_System(IgcSysErrno(Plat::kErrorFileExists), IgcHere)
                                          : systemCause();
      Plat::closeFile(fd);
      throw new IgcIoEx_OpenFailure(p.text(), IgcHere, cause);
    }
  }
  std::int64_t size = truncates ? 0 : Plat::fileSizeOf(fd);
  if (size < 0) {
    IgcEx_System* cause = systemCause();
    Plat::closeFile(fd);
    throw new IgcIoEx_OpenFailure(p.text(), IgcHere, cause);
  }
  gOpenHandleCount.fetch_add(1, std::memory_order_relaxed);
  handle_.store(fd, std::memory_order_release);
  closeDeletesFile_ = mode == ModeTemp;
  if (mode == ModeTruncate || mode == ModeTemp) mode_.store(ModeReadWrite, std::memory_order_relaxed);
  size_.store(size, std::memory_order_release);
  try {
    IgcDate a, c, w;
    fileTimes(&a, &c, &w);
    // Tied to the file port when one runs; a descriptor opened while none
    // runs is tied at its first asynchronous transfer.
    if (!IgcIsWin9x())
      if (Plat::CompletionPort* port = IgcIoNt_FilePort()) IgcIoNt_Associate(port, fd);
  } catch (...) {
    try {
      closeSystemHandle();
    } catch (IgcException* e) {
      IgcExceptionPtr drop(e);
    }
    throw;
  }
}

void IgcFileRaw_Path::closeSystemHandle() {
  int fd = this->fd();
  if (fd < 0) return;
  DiskRecord record;
  Plat::FileInfo info;
  if (Plat::fileInfoOf(fd, &info)) record = recordOf<DiskRecord>(info);
  // Transfers not yet begun on the descriptor end as aborted, running ones
  // are waited for: none can touch a reused descriptor.
  Plat::dissociateFromPort(fd);
  bool closed = Plat::closeFile(fd);
  IgcSysErrno err = IgcSysErrno::last();
  // The descriptor is released even when its close reports an error.
  handle_.store(-1, std::memory_order_release);
  gOpenHandleCount.fetch_sub(1, std::memory_order_relaxed);
  record_ = record;
  IgcPathName p;
  try {
    p = path();
  } catch (IgcException* e) {
    IgcExceptionPtr drop(e);
  }
  if (closeDeletesFile_) {
    closeDeletesFile_ = false;
    record_.known = false;
    // Only the file this descriptor had: a file that took its name since stays.
    if (record.known) Plat::deleteFileIfSame(p.text(), record.device, record.inode);
  }
  if (!closed) throw new IgcIoEx_CloseFailure(p.text(), IgcHere, new IgcEx_System(err, IgcHere));
}

int IgcFileRaw_Path::readHandle(IgcTransferHold& hold) {
  // A file closed again between the reopen and the shared hold is checked again.
  for (;;) {
    if (!isOpen()) checkClosedAndReopen(hold);
    hold.lockShared();
    if (isOpen()) return fd();
    hold.release();
  }
}

void IgcFileRaw_Path::checkClosedAndReopen(IgcTransferHold& hold) {
  hold.release();
  IgcMutexLock registry(registryLock());
  hold.lockExclusive();
  if (!isOpen()) {
    if (isDead()) throwDead(specName());
    IgcPathName p = path();
    Plat::FileInfo info;
    if (!Plat::fileInfo(p.text(), &info)) throw new IgcIoEx_ReadFailure(p.text(), IgcHere, systemCause());
    const DiskRecord& r = record_;
    if (r.known && (info.modifyTime != r.modifyTime || info.changeTime != r.changeTime || info.size != r.size ||
                    info.inode != r.inode || info.device != r.device))
      throw new IgcIoEx_ReadFileModifiedWhileClosed(p.text(), IgcHere);
    openHandle(hold);
  }
  hold.release();
}

void IgcFileRaw_Path::readAt(void* data, int length, std::int64_t offset) {
  if (offset < 0 || length < 0) {
    throw new IgcIoEx_ReadFailure(path().text(), IgcHere,
                                  new IgcEx_System(IgcSysErrno(Plat::kErrorInvalidParameter), IgcHere));
  }
  touch();
  IgcTransferHold hold(transferLock_, this);
  int fd;
  if (IgcIsWin9x()) {
    hold.lockExclusive();
    fd = handleFor(hold);
  } else {
    fd = readHandle(hold);
  }
  std::int64_t n = Plat::readFileAt(fd, data, static_cast<std::uint64_t>(length), offset);
  if (n < 0) throw new IgcIoEx_ReadFailure(path().text(), IgcHere, systemCause());
  if (n < length) throw new IgcIoEx_Unexpected_EndOfFile(path().text(), IgcHere);
  transferDone(false);
}

void IgcFileRaw_Path::writeAt(const void* data, int length, std::int64_t offset) {
  touch();
  extendRecordedSize(offset, length);
  IgcTransferHold hold(transferLock_, this, IgcIsWin9x() ? IgcTransferHold::Exclusive : IgcTransferHold::Shared);
  if (IgcFileFailSimulator::fails(length)) throw new IgcIoEx_SimulatedWriteFailure(path().text(), IgcHere);
  int fd = handleFor(hold);
  std::int64_t n = Plat::writeFileAt(fd, data, static_cast<std::uint64_t>(length), offset);
  if (n != length) throw new IgcIoEx_WriteFailure(path().text(), IgcHere, systemCause());
  checkStillNamed(fd, false);
  transferDone(true);
}

void IgcFileRaw_Path::growTo(std::int64_t size) {
  IgcTransferHold hold(transferLock_, this, IgcTransferHold::Exclusive);
  if (this->size() >= size) return;
  int fd = handleFor(hold);
  if (this->size() >= size) return;
  std::int64_t onDisk = Plat::fileSizeOf(fd);
  if (onDisk < 0 || (onDisk < size && !Plat::setFileSize(fd, size)))
    throw new IgcIoEx_ExtendFailure(path().text(), IgcHere, systemCause());
  size_.store(size, std::memory_order_release);
}

void IgcFileRaw_Path::readTimes(const IgcPathName& path) {
  Plat::FileInfo info;
  if (!Plat::fileInfo(path.text(), &info)) throw new IgcEx_System(IgcSysErrno::last(), IgcHere);
  times_[kAccess].store(msOf(info.accessTime), std::memory_order_relaxed);
  times_[kCreation].store(msOf(info.changeTime), std::memory_order_relaxed);
  times_[kLastWrite].store(msOf(info.modifyTime), std::memory_order_relaxed);
}

void IgcFileRaw_Path::fileTimes(IgcDate* lastAccess, IgcDate* creation, IgcDate* lastWrite) {
  if (!timesRead_.load(std::memory_order_acquire)) {
    readTimes(path());
    timesRead_.store(true, std::memory_order_release);
  }
  if (lastAccess) *lastAccess = IgcDate::fromMilliseconds(times_[kAccess].load(std::memory_order_relaxed));
  if (creation) *creation = IgcDate::fromMilliseconds(times_[kCreation].load(std::memory_order_relaxed));
  if (lastWrite) *lastWrite = IgcDate::fromMilliseconds(times_[kLastWrite].load(std::memory_order_relaxed));
}

void IgcFileRaw_Path::transferDone(bool wrote) noexcept {
  std::int64_t now = nowMs();
  times_[kAccess].store(now, std::memory_order_relaxed);
  if (wrote) times_[kLastWrite].store(now, std::memory_order_relaxed);
}

void IgcFileRaw_Path::renameTo(IgcFileSpec* spec) {
  IgcFileSpec_Path* to = asPathSpec(spec);
  IgcMutexLock registry(registryLock());
  renameOpenFile(to->path());
}

void IgcFileRaw_Path::renameOpenFile(const IgcPathName& to) {
  IgcTransferHold hold(transferLock_, this, IgcTransferHold::Exclusive);
  closeHandleLocked(hold);
  IgcPathName from = path();
  if (!Plat::renameNoReplace(from.text(), to.text()))
    throw new IgcIoEx_RenameFailure(from.text(), to.text(), IgcHere, systemCause());
  // The move is ours: the record follows the file to its new name.
  Plat::FileInfo info;
  if (Plat::fileInfo(to.text(), &info)) record_ = recordOf<DiskRecord>(info);
}
