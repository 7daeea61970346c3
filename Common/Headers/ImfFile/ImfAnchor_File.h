#pragma once
// The root node of an image opened from a file: a leaf node whose tiles
// come from an image file. A root tile whose address the file stores (its
// level, tile size and level code) is read by the file, on the worker or by
// asynchronous I/O. A reduced level the secondary pyramid file stores is
// read from it when it holds the tile, else computed from the next finer
// level of the anchor and handed to the secondary file (when the cache
// discards it, for a temporary pyramid; when done, for an existing file);
// every other level derives from the finer levels like any derived tile.
// With the spill switch on, a large image in full-width strips is served
// in square tiles cut from the strips, spilled to a temporary file when the
// cache drops them and read back from it.
// The anchor's image properties are the file's.
//
// The anchor holds its file strongly until its own last strong reference
// goes, and works through a soft reference, so that a dying anchor reads
// nothing.

#include <cstdint>

#include "Igc/IgcMutex.h"
#include "Igc/IgcSender.h"
#include "ImfCore/ImfLeafNode.h"
#include "ImfFile/ImfFile.h"
#include "ImfFile/ImfFileSecondary.h"
#include "ImfFile/ImfFile_TileToDisk.h"

class ImfRasRequest;

class ImfAnchor_File : public ImfLeafNode, public IgcSender {
 public:
  // Takes both references on the file (and a soft one on the previous
  // file), locks the file's bag, inherits it and turns the file's level
  // numbering on.
  explicit ImfAnchor_File(ImfFile* file, ImfFile* previous = nullptr);
  ~ImfAnchor_File() override;

  // The file with one more strong reference; none when the anchor is dying.
  IgcSmartPointer<ImfFile> file() const;
  ImfFile* previousFile() const noexcept { return previous_.get(); }

  // Width x height of the image at most the strip target (307200 pixels),
  // in 64 bits.
  bool isSmall() const;

  // The spill cache with one more reference, or none.
  IgcSmartPointer<ImfFile_TileToDisk> tileToDisk() const;
  // The secondary pyramid file with one more reference, or none.
  IgcSmartPointer<ImfFileSecondary> secondary() const;
  // Nothing for a small image; otherwise a new secondary file over the raw
  // file replaces the present one (its exceptions leave).
  void attachSecondaryFile(IgcFileRaw* file, const IgcBag* options);
  // Drops the secondary file when it is still which.
  void cancelSecondary(const ImfFileSecondary* which);

  // ---- state ----
  // Puts the file's tile order into the node's own bag, makes the spill
  // cache (switch on, a large image in full-width strips), then the leaf's
  // freeze.
  void freeze() override;
  // A full-resolution tile of the spill size is read from the spill file
  // when spilled, else copied from the file's strips; a tile the secondary
  // file holds is read from it; a tile the file stores
  // is read by the file (non-zero continues: an asynchronous read ends the
  // run); any other primary tile is the 2:1 reduction of the anchor's next
  // finer level.
  void* computeTile(ImfTile& tile, SupplierIter first, SupplierIter end) override;
  // The file's (else the secondary file's) tile kind for an address it
  // stores, else a plain tile.
  ImfTile* createTile(const ImfTileAddr& addr) override;
  // 3 above 1.0; 0 for a level the file or the secondary file stores; 1
  // otherwise.
  int scaleSupport(double scale) const override;
  // The file's, else the secondary file's, tile size of a stored level; of
  // a derived level, the image model's strip of that level from the file's
  // full-resolution tile.
  IgcXY tileDim(double scale) const override;
  // The file's, else the secondary file's, level code of a stored level;
  // else 0.
  uint8_t storedLevel(double scale) const override;
  // Discarded tiles of the spill size into the spill file; reduced tiles
  // into the secondary file: discarded ones of a temporary pyramid,
  // finished ones of an existing file.
  void tileDiscarded(ImfTile* tile) override;
  void tileDone(ImfTile* tile) override;
  bool isPrimary(const ImfTileAddr& addr) const override;
  bool isFileBacked() const override { return true; }
  void moveFileTo(const char* path) override;
  void commitFile() override;
  void closeFile() override;

  // ---- node ----
  // An anchor cannot be cloned: a call is fatal.
  IgcSmartPointer<ImfNode> clone() const override;
  // "ImfAnchor_File <id>", the file's path, "<format code> <format name>".
  void store(IgcStorableWriter& out) const override;
  // Renames the file on disk and sets its path.
  void renameFile(const char* path) override;
  void attachReceiver(IgcReceiver* receiver) override { attach(receiver); }
  void detachReceiver(IgcReceiver* receiver) override { detach(receiver); }
  const char* defaultName() const override;
  // A small image: the receiver is attached and told at once that nothing
  // is needed. Otherwise the path is opened (truncated) as the secondary
  // file; the receiver is not attached.
  void attachSecondary(const char* path, IgcPriRank rank, IgcReceiver* receiver) override;
  void cancelSecondary() override;

 protected:
  // Drops the strong reference on the file, then the secondary file, then
  // the spill cache, then the leaf's own steps.
  void becomeZombie() override;

 private:
  // Whether the file serves the address's tile itself.
  bool fileServes(const ImfFile& f, const ImfTileAddr& addr) const;
  // Whether the secondary file's geometry serves the address's level, tile
  // size and level code.
  static bool secondaryServes(const ImfFileSecondary& s, const ImfTileAddr& addr);
  // Asks this anchor for the request's tiles (in its pixel type, one
  // supplier a cell) as the tile's suppliers.
  void askSelf(ImfTile& tile, ImfRasRequest& req);
  // The request step asks the anchor's next finer level for the tile's
  // rectangle; the later call reduces what it delivered into the tile.
  void* fromFinerLevel(ImfTile& tile, SupplierIter first, SupplierIter end);
  // Whether the spill cache serves the scale.
  static bool spills(const ImfFile_TileToDisk* spill, double scale) noexcept {
    return spill && scale >= spill->smallestScale();
  }
  // The request step asks the file's own tiles for the tile's rectangle;
  // the later call copies what they delivered into the tile.
  void* fromFileTiles(ImfTile& tile, const ImfFile& f, SupplierIter first, SupplierIter end);

  IgcMutex fileLock_{"ImfAnchor_File::fileLock"};
  IgcSmartPointer<ImfFile> fileRef_;
  IgcSoftPointer<ImfFile> file_;
  IgcSoftPointer<ImfFile> previous_;
  mutable IgcMutex secondaryLock_{"(unknown)"};
  IgcSmartPointer<ImfFileSecondary> secondary_;
  const bool spillSwitch_ = ImfFile_TileToDisk::enabled();
  mutable IgcMutex spillLock_{"(unknown)"};
  IgcSmartPointer<ImfFile_TileToDisk> spill_;
};
