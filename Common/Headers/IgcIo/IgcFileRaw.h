#pragma once
// The engine's open file: the one object through which a file on disk is
// read and written, synchronously or by asynchronous requests. Users that
// open the same path share one object while its handle is open (the open-file
// registry). A file keeps its descriptor only while it is used: a closed file
// opens again on demand at its next transfer, a read first making sure that
// nobody changed the file meanwhile. At most kMaxOpenHandles descriptors are
// open at a time.
//
// Lock order: the device layer's locks (a posted-I/O thread transfers under
// them), then "IgcFileRaw::RegistryLock", then a file's transfer lock. So the
// last reference of a file, whose final close cancels its requests under the
// device layer's locks, is not released under the registry lock.
//
// Sizes and offsets are 64-bit.

#include <cstdint>

#include "Igc/IgcDate.h"
#include "Igc/IgcDq.h"
#include "Igc/IgcMutex.h"
#include "Igc/IgcString.h"
#include "IgcIo/IgcFileSpec.h"
#include "IgcIo/IgcIoDeviceFile.h"
#include "IgcIo/IgcPathName.h"

class IgcFileRaw;
class IgcFileSpec_Path;
class IgcIoRequest;

// Tag and (unused) order of the registry's list: most recently used first.
struct IgcFileRaw_d {};
struct IgcFileRaw_d_cmp {
  bool operator()(const IgcFileRaw&, const IgcFileRaw&) const noexcept { return false; }
};
using IgcFileRawNode = IgcDqNode<IgcFileRaw, IgcFileRaw_d_cmp, IgcFileRaw_d>;
using IgcFileRawList = IgcDqNodeRoot__<IgcFileRaw, IgcFileRaw_d_cmp, IgcFileRaw_d>;

class IgcFileRaw : public IgcIoDeviceFile, public IgcFileRawNode {
 public:
  // Open modes.
  enum Mode : int {
    ModeCreate = 0,     // create, replacing an existing file; read and write (then 2)
    ModeRead = 1,       // an existing file, read-only
    ModeReadWrite = 2,  // an existing file, read and write
    ModeTruncate = 3,   // read and write, an existing file cut to 0 bytes or a missing one created (then 2)
    ModeTemp = 4,       // a temporary file, deleted from disk when its descriptor closes (then 2)
  };
  static constexpr int kMaxOpenHandles = 500;

  // The registry. Under "IgcFileRaw::RegistryLock", a listed file whose spec
  // is sameAs spec: writable, IgcIoEx_WriteAccess_UseConflict_ThisApplication;
  // read-only, that file, whatever mode was asked. Otherwise spec's openRaw
  // in the mode. A file whose descriptor is closed is not listed, so its path
  // then gets a second object.
  static IgcSmartPointer<IgcFileRaw> open(IgcFileSpec* spec, int mode);
  static IgcSmartPointer<IgcFileRaw> open(const IgcPathName& path, int mode);
  // A new temporary file (IgcFileSpec_Path::createTemp of the prefix), mode 4,
  // grown to size bytes.
  static IgcSmartPointer<IgcFileRaw> createTemp(const char* prefix, std::int64_t size);

  // "IgcFileRaw::RegistryLock": guards the list of open files and every open,
  // close and relink of a descriptor. Recursive.
  static IgcMutex& registryLock() noexcept;
  // The open descriptors, and the files listed (diagnostics).
  static int openHandleCount() noexcept;
  static int openFileCount() noexcept;

  // [10] A copy of the file's path; IgcIoEx_IncompatibleFileSpecs for a spec
  // that is not a path spec.
  virtual IgcPathName path() const = 0;
  // [11] The mode is not 1.
  virtual bool isWritable() const = 0;
  // [12] Opened by openRawCreate or in mode 4.
  virtual bool wasCreated() const = 0;
  // [13] The recorded size in bytes.
  virtual std::int64_t size() const = 0;
  // [14] Reopens a read-only file for reading and writing. The registry lock
  // is taken (callers usually hold it already). Shared by other holders:
  // IgcIoEx_WriteAccess_UseConflict_ThisApplication. When the reopen fails,
  // read access is regained and the open failure is raised; when that fails
  // too, IgcIoEx_WriteAccess_UseConflict_DidNotRecoverReadAccess (the file
  // is left closed).
  virtual void makeWritable() = 0;
  // [15] Closes the descriptor; the file is read-only (mode 1) from then on,
  // until makeWritable, and opens again at its next transfer.
  virtual void closeHandle() = 0;
  // [16] Finishes every waiting and in-flight request as cancelled, closes the
  // descriptor and marks the file dead: every later open raises
  // IgcEx_LogicError "File is dead: %s".
  virtual void kill() = 0;
  // [17]
  virtual bool isDead() const = 0;
  // [18], [19] Delete the file from disk when the last reference goes.
  virtual bool deleteOnClose() const = 0;
  virtual void setDeleteOnClose(bool on) = 0;
  // [20] An asynchronous read: IgcIoEx_Unexpected_EndOfFile, before anything
  // is issued, when the request's end passes the recorded size.
  virtual void issueRead(IgcIoRequest* request) = 0;
  // [21] read (data, length, offset) of IgcIoDeviceFile: a synchronous read;
  // a short one raises IgcIoEx_Unexpected_EndOfFile, other failures
  // IgcIoEx_ReadFailure.
  // [22] An asynchronous write; the recorded size grows to its end.
  virtual void issueWrite(IgcIoRequest* request) = 0;
  // [23] write (data, length, offset) of IgcIoDeviceFile: a synchronous
  // write; any failure, a short count included, raises IgcIoEx_WriteFailure.
  // [24] Grows the file to size bytes (IgcIoEx_ExtendFailure); never shrinks it.
  virtual void setSize(std::int64_t size) = 0;
  // [25], [26] Append at the first offset at or after the size of the form
  // start + k * alignment (alignment 0: the size); returns the offset.
  virtual std::int64_t issueAppend(IgcIoRequest* request, std::int64_t alignment, std::int64_t start) = 0;
  virtual std::int64_t appendSync(const void* data, int length, std::int64_t alignment, std::int64_t start) = 0;
  // [27], [28]
  virtual bool canRead() const = 0;
  virtual bool canWrite() const = 0;
  // [29] Last access, creation and last write. The first call reads them from
  // the file system; transfers that complete at once move last access (and,
  // for writes, last write) to now. This platform keeps no creation time: the
  // file's last status change stands in for it.
  virtual void fileTimes(IgcDate* lastAccess, IgcDate* creation, IgcDate* lastWrite) = 0;
  // [30] Moves the file to the path of spec (a path spec, else
  // IgcIoEx_IncompatibleFileSpecs), never over an existing file
  // (IgcIoEx_RenameFailure). The descriptor is closed first. The file's own
  // spec keeps the old path: callers then replace it with setSpec.
  virtual void renameTo(IgcFileSpec* spec) = 0;
  // [31] spec as a path spec, or IgcIoEx_IncompatibleFileSpecs with this
  // file's spec name.
  virtual IgcFileSpec_Path* asPathSpec(IgcFileSpec* spec) const = 0;
  // [32] Run when the last strong reference has gone: kill, then, when asked,
  // delete the file from disk. Never throws: a failed close is posted to
  // "Ex Queue", a failed deletion is dropped.
  virtual void finalClose() noexcept = 0;
  // The open descriptor is still the file its path names now (same device
  // and inode). A file removed or replaced at the path
  // since it was opened is not: opening the path must not find it. Under the
  // registry lock.
  virtual bool namesFileAtPath() const = 0;

  // [1] The last strong reference has gone.
  void becomeZombie() override { finalClose(); }

  // The file spec, with one more reference.
  IgcSmartPointer<IgcFileSpec> spec() const;
  // Points the file at another spec (after renameTo, or to follow a file
  // moved elsewhere). The registry lock is taken.
  void setSpec(IgcFileSpec* spec);
  // A copy of the file spec's name (null when it has none).
  IgcString specName() const;
  // From a process-wide count of constructions; the first file gets 1.
  int serial() const noexcept { return serial_; }

 protected:
  explicit IgcFileRaw(IgcFileSpec* spec);
  ~IgcFileRaw() override;

  // The list of files whose descriptor is open, most recently used first;
  // under the registry lock.
  static IgcFileRawList& openFiles() noexcept;
  // Puts the file at the front of openFiles (joining it when it is not
  // listed) / takes it out; under the registry lock.
  void listFirst() noexcept;
  void unlist() noexcept;
  // The file was first in openFiles a moment ago (read without the lock).
  bool isListedFirst() const noexcept;

 private:
  // Guards spec_ alone; nothing else is taken while it is held.
  mutable IgcMutex specLock_;
  IgcSmartPointer<IgcFileSpec> spec_;
  int serial_;
};
