#pragma once
// The secondary pyramid file of a file anchor: a tiled TIFF holding the
// reduced levels (0.5, 0.25, ...) of an image whose own file stores only
// its full resolution. Reduced tiles are stored into it once computed and
// read back from it instead of being computed again from full resolution.
//
// A file this open created (the temporary pyramid) is tracked: all tracked
// files of the process share one budget of kMaxFiles files and kMaxBytes
// bytes on disk, on a list most recently used first; past the budget the
// least recently used one is dropped (its anchor cancels it).
//
// Stores and reads of one file exclude each other (a reader never meets a
// unit whose offset is set before its byte count); reads run side by side.

#include <cstdint>

#include "Igc/IgcBag.h"
#include "Igc/IgcDq.h"
#include "Igc/IgcEventRWLock.h"
#include "Igc/IgcMutex.h"
#include "Igc/IgcRefCount.h"
#include "Igc/IgcRefCount2.h"
#include "IgcIo/IgcFileRaw.h"
#include "ImfFile/ImfFileTiff.h"
#include "Irs/IrsPixelType.h"

class ImfAnchor_File;
class ImfFileSecondary;
class ImfTile;
class ImfTileAddr;

struct ImfFileSecondary_d {};
struct ImfFileSecondary_d_cmp {
  bool operator()(const ImfFileSecondary&, const ImfFileSecondary&) const noexcept { return false; }
};
using ImfFileSecondaryNode = IgcDqNode<ImfFileSecondary, ImfFileSecondary_d_cmp, ImfFileSecondary_d>;

class ImfFileSecondary : public IgcRefCount, public ImfFileSecondaryNode {
 public:
  static constexpr int kMaxFiles = 20;
  static constexpr int64_t kMaxBytes = 52428800;

  // An empty raw file gets a new tiled TIFF of the anchor's levels below
  // full resolution; a non-empty one must be such a TIFF
  // (ImfFileEx_UnsupportedFormatSecondary) fitting the anchor's image
  // (ImfFileEx_InvalidSecondaryFile). options: the caller's TIFF options
  // (compression, JPEG quality, tile size) or none.
  ImfFileSecondary(ImfAnchor_File* anchor, IgcFileRaw* file, const IgcBag* options);
  // Off the list, the anchor's soft reference and the file released.
  ~ImfFileSecondary() override;
  ImfFileSecondary(const ImfFileSecondary&) = delete;
  ImfFileSecondary& operator=(const ImfFileSecondary&) = delete;

  ImfFileTiff& file() const noexcept { return *file_; }
  IrsPixelType sourcePixelType() const noexcept { return source_; }
  IrsPixelType storedPixelType() const noexcept { return stored_; }
  bool isTracked() const noexcept { return tracked_; }

  // Whether the file holds the tile of the address (in the source type).
  bool holds(const ImfTileAddr& addr);
  // Fills the tile from the file when it holds it; false when it does not.
  bool readTile(ImfTile& tile);
  // Stores a finished reduced tile of the file's geometry that the file does
  // not hold yet. Never throws: a failure drops the least recently used
  // other tracked file.
  void storeTile(ImfTile& tile) noexcept;

  // Has the anchor of every tracked file cancel it (the layer's stop: no
  // temporary pyramid outlives the layer).
  static void dropAll() noexcept;
  // The tracked files' count and bytes (diagnostics and tests).
  static int trackedCount() noexcept;
  static int64_t trackedBytes() noexcept;

 private:
  // Moves a listed file to the head and adds delta to the byte sum; drops
  // one file when the sum is then over the budget.
  void touch(int64_t delta) noexcept;
  // Unlinks the least recently used file (unless it is onBehalf) and has its
  // anchor cancel it, outside the list lock.
  static void dropOne(const ImfFileSecondary* onBehalf) noexcept;
  bool holdsLocked(const ImfTileAddr& addr) const;

  IgcSoftPointer<ImfAnchor_File> anchor_;
  IgcSmartPointer<ImfFileTiff> file_;
  IrsPixelType source_;
  IrsPixelType stored_;
  bool tracked_ = false;
  // The size added to the byte sum when listed and by every touch.
  int64_t listedBytes_ = 0;
  IgcEventRWLock dataLock_{"ImfFileSecondary::dataLock"};
};
