#pragma once
// A file named by a path: the descriptor, its open mode, the recorded size
// and times, and the system side of opening, closing, transfers, growth and
// renames.

#include <atomic>
#include <cstdint>

#include "Igc/IgcEventRWLock.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcTransferHold.h"

class IgcFileRaw_Path : public IgcFileRaw {
 public:
  // Made by IgcFileSpec_Path::openRaw / openRawCreate: opened at once (and,
  // for the creating form, mode 4 grown to size bytes). The caller gets the
  // one strong reference.
  static IgcSmartPointer<IgcFileRaw> create(IgcFileSpec* spec, int mode);
  static IgcSmartPointer<IgcFileRaw> createGrown(IgcFileSpec* spec, std::int64_t size);

  IgcPathName path() const override;
  bool isWritable() const override { return mode_.load(std::memory_order_relaxed) != ModeRead; }
  bool wasCreated() const override { return wasCreated_; }
  std::int64_t size() const override { return size_.load(std::memory_order_acquire); }
  void makeWritable() override;
  void closeHandle() override;
  void kill() override;
  bool isDead() const override { return dead_.load(std::memory_order_acquire); }
  bool deleteOnClose() const override { return deleteOnClose_.load(std::memory_order_relaxed); }
  void setDeleteOnClose(bool on) override { deleteOnClose_.store(on, std::memory_order_relaxed); }
  void issueRead(IgcIoRequest* request) override;
  void read(void* data, int length, std::int64_t offset) override { readAt(data, length, offset); }
  void issueWrite(IgcIoRequest* request) override;
  void write(const void* data, int length, std::int64_t offset) override { writeAt(data, length, offset); }
  void setSize(std::int64_t size) override { growTo(size); }
  std::int64_t issueAppend(IgcIoRequest* request, std::int64_t alignment, std::int64_t start) override;
  std::int64_t appendSync(const void* data, int length, std::int64_t alignment, std::int64_t start) override;
  bool canRead() const override { return true; }
  bool canWrite() const override { return true; }
  void fileTimes(IgcDate* lastAccess, IgcDate* creation, IgcDate* lastWrite) override;
  void renameTo(IgcFileSpec* spec) override;
  IgcFileSpec_Path* asPathSpec(IgcFileSpec* spec) const override;
  void finalClose() noexcept override;
  bool namesFileAtPath() const override;

  // The device side.
  int handle() override { return fd(); }
  void startTransfer(IgcIoRequest* request) override;
  void completed(IgcIoRequest* request, int bytes) override;

  // The mode as it is now (0 and 3 and 4 become 2 at the open).
  int mode() const noexcept { return mode_.load(std::memory_order_relaxed); }
  // The descriptor, -1 when closed.
  int fd() const noexcept { return handle_.load(std::memory_order_acquire); }
  bool isOpen() const noexcept { return fd() >= 0; }

  // The first position at or after size of the form start + k * alignment
  // (k >= 0; alignment 0 or below: size itself).
  static std::int64_t appendOffset(std::int64_t size, std::int64_t alignment, std::int64_t start);

 protected:
  IgcFileRaw_Path(IgcFileSpec* spec, int mode, bool created);
  ~IgcFileRaw_Path() override;

 private:
  // What identifies the file's contents on disk, kept when the descriptor
  // closes: a closed file whose record differs when it is read again was
  // changed behind our back.
  struct DiskRecord {
    std::uint64_t modifyTime = 0;
    std::uint64_t changeTime = 0;
    std::int64_t size = -1;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
    bool known = false;
  };

  // Dead: IgcEx_LogicError "File is dead: %s". Then, exclusively, opens the
  // descriptor when it is closed (mode 0 becomes 2) and lists the file
  // first. Under the registry lock.
  void ensureOpen(IgcTransferHold& hold);
  // Exclusively: closes an open descriptor and unlists the file. Under the
  // registry lock.
  void closeHandleLocked(IgcTransferHold& hold);
  // Lists the file first when its descriptor is open and it is not dead.
  void touch();
  // The open descriptor; a closed one is opened first (the hold is given up,
  // the registry lock taken and ensureOpen leaves the hold exclusive).
  int handleFor(IgcTransferHold& hold);
  // Exclusively: raises the recorded size to offset + length.
  void extendRecordedSize(std::int64_t offset, std::int64_t length);
  // Exclusively: the offset of an append, with the size raised past it.
  std::int64_t reserveAppend(std::int64_t length, std::int64_t alignment, std::int64_t start);

  // The system side, with an exclusive hold and the registry lock.
  void openHandle(IgcTransferHold& hold);
  void closeSystemHandle();
  // Before a read reopens a closed file: gives up the hold, takes the
  // registry lock and the hold exclusively, and when the descriptor is still
  // closed compares the file with its record (IgcIoEx_ReadFileModifiedWhileClosed)
  // and opens it. Returns with the hold released.
  void checkClosedAndReopen(IgcTransferHold& hold);
  // The descriptor for a read, with the hold shared: a closed file is
  // checked and reopened first (checkClosedAndReopen).
  int readHandle(IgcTransferHold& hold);
  void readAt(void* data, int length, std::int64_t offset);
  void writeAt(const void* data, int length, std::int64_t offset);
  void growTo(std::int64_t size);
  void readTimes(const IgcPathName& path);
  void renameOpenFile(const IgcPathName& to);

  // After a write: IgcIoEx_WriteFailure (cause: file not found) when every
  // name of the open file was removed, so that the data would be lost. A check
  // made beside the file's next write on another thread (a completion) asks
  // in a way that does not slow that write.
  void checkStillNamed(int fd, bool besideWrites);
  // Times moved by a transfer that completed at once.
  void transferDone(bool wrote) noexcept;

  IgcEventRWLock transferLock_;
  std::atomic<int> handle_{-1};
  std::atomic<int> mode_;
  std::atomic<std::int64_t> size_{0};
  // Milliseconds since 1970: last access, creation, last write.
  std::atomic<std::int64_t> times_[3];
  std::atomic<bool> timesRead_{false};
  bool wasCreated_;
  std::atomic<bool> dead_{false};
  std::atomic<bool> deleteOnClose_{false};
  // The open descriptor came from a mode 4 open (a temporary file): closing
  // the descriptor deletes the file, as long as its name still names it.
  // Unlike deleteOnClose_, the client's request to delete the file at the
  // last release.
  bool closeDeletesFile_ = false;
  // Changed with an exclusive hold.
  DiskRecord record_;
};
