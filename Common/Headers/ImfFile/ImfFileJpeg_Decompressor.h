#pragma once
// The work node that holds the decoder state after one strip of a JPEG
// file: its supplier is the strip's tile, whose state it keeps once the
// tile is read, so that the next strip can be decoded again after a purge
// without going back to the top of the file. The state is cached memory,
// purged like a tile, except at the last strip of a segment (pinned), whose
// state stays.

#include <atomic>
#include <cstdint>

#include "IgcWork/IgcWorkNode.h"
#include "ImfCore/ImfTileAddr.h"
#include "ImfFile/JpegDecompressor__.h"

class ImfFileJpeg_Decompressor : public IgcWorkNode {
 public:
  // The node of the strip at stripIndex (tile address: the asking tile's,
  // x 0, y the strip index).
  ImfFileJpeg_Decompressor(const ImfTileAddr& asking, int32_t stripIndex, bool pinned);
  ~ImfFileJpeg_Decompressor() override;

  const ImfTileAddr& addr() const noexcept { return addr_; }
  int32_t stripIndex() const noexcept { return stripIndex_; }
  bool pinned() const noexcept { return pinned_; }
  // The state after the strip; null until computed or after a purge.
  IgcSmartPointer<JpegDecompressor__> state() const;

  // Holds a state and is not pinned.
  bool isPurgeable() const override;
  // An unpinned node drops its state (and the memory it counted).
  void cleanup() override;
  void discardContents() override { cleanup(); }
  // Posts the exception to the error queue.
  void failed(IgcException* e) override;
  // First run: the strip's tile becomes the only supplier; second run: its
  // decoder state is taken.
  void* doWork(SupplierIter first, SupplierIter end) override;

  // The bytes of decoder states the unpinned nodes hold, process-wide.
  static int64_t cachedStateBytes() noexcept { return cachedBytes_.load(std::memory_order_acquire); }

 private:
  void setState(IgcSmartPointer<JpegDecompressor__> state, int64_t counted);

  ImfTileAddr addr_;
  const int32_t stripIndex_;
  const bool pinned_;
  mutable IgcMutex lock_{"ImfFileJpeg_Decompressor::lock_"};
  IgcSmartPointer<JpegDecompressor__> state_;
  int64_t counted_ = 0;
  static std::atomic<int64_t> cachedBytes_;
};
