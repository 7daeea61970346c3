#pragma once
// The work of a save: a serial work node that requests every tile of every
// level the new file keeps from the anchor being saved into, a batch at a
// time in the file's preferred order, and writes each finished tile into
// the file. Until a tile is written the anchor computes it from the state
// being saved; afterwards it reads it back from the file.
//
// The save ends exactly once, under the finish lock: done when the last
// tile is written, failed when a tile cannot be computed or written, or
// cancelled. Each tile is written and counted under the finish lock, so an
// end waits for a write in progress. Lock order: finish lock, then sets
// lock; the progress lock is taken alone.

#include <atomic>
#include <cstdint>

#include "Igc/IgcException.h"
#include "Igc/IgcMutex.h"
#include "Igc/IgcRefCount2.h"
#include "IgcWork/IgcWorkNode.h"
#include "ImfCore/ImfTileAddrSet.h"

class ImfAnchor_File;
class ImfFile;

class ImfFile_SaveRoot : public IgcWorkNode {
 public:
  // The to-do list: the address of every tile covering each level the file
  // saves (1.0, 0.5, ... down to the image model's last pyramid level), at
  // the anchor's tile size of that level, sorted by the anchor's tile order;
  // the total is the sum of their full tile areas.
  ImfFile_SaveRoot(ImfAnchor_File* anchor, ImfFile* file);
  ~ImfFile_SaveRoot() override;

  // A save is never purged.
  bool isPurgeable() const override { return false; }
  void cleanup() override {}
  // Ends the save with the exception.
  void failed(IgcException* e) override;
  // Requests the file's next batch when no run is queued, then writes the
  // delivered tile and reports progress.
  void* doWork(SupplierIter first, SupplierIter end) override;
  // Every tile written: ends the save successfully.
  void onDone() override;

  // Ends the save with ImfEx_SaveCancelled and stops its work; nothing once
  // the save has ended.
  void cancel();

  // The tile at the address is neither to do nor requested.
  bool isWritten(const ImfTileAddrSpatial& addr) const;
  // The tile at the address is requested and not yet written.
  bool awaits(const ImfTileAddrSpatial& addr) const;
  // The tile of a requested address is written: it leaves the requested set.
  void tileWritten(const ImfTileAddrSpatial& addr);
  // tileWritten for a write that ended away from the node's run, which it
  // then completes.
  void tileWrittenAsync(const ImfTileAddrSpatial& addr);

  double totalPixels() const;
  double writtenPixels() const;
  // Requested tiles not yet written.
  int outstanding() const;
  bool isFinished() const;

  // Asynchronous tile writes: off, and nothing in the system turns them on.
  static bool asyncWrites() noexcept { return asyncWrites_.load(std::memory_order_relaxed); }
  static void setAsyncWrites(bool on) noexcept { asyncWrites_.store(on, std::memory_order_relaxed); }

 private:
  // The end, once: the flag, the stop (failures and cancel) and the
  // anchor's saveCompleted with the exception or none.
  void finish(IgcException* e, bool stop);

  double written_ = 0.0;
  double total_ = 0.0;
  mutable IgcMutex progressLock_{"ImfFile_SaveRoot::progressLock"};
  mutable IgcMutex setsLock_{"ImfFile_SaveRoot::setsLock"};
  ImfTileAddrSet todo_;
  ImfTileAddrSet requested_;
  int outstanding_ = 0;
  IgcSoftPointer<ImfAnchor_File> anchor_;
  IgcSoftPointer<ImfFile> file_;
  mutable IgcMutex finishLock_{"ImfFile_SaveRoot::finishLock"};
  bool finished_ = false;

  static std::atomic<bool> asyncWrites_;
};
