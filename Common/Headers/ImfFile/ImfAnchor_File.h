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
#include <string>

#include "Igc/IgcMutex.h"
#include "Igc/IgcSemaphore.h"
#include "Igc/IgcSender.h"
#include "IgcIo/IgcPathName.h"
#include "IgcWork/IgcPriRank.h"
#include "ImfCore/ImfLeafNode.h"
#include "ImfFile/ImfFile.h"
#include "ImfFile/ImfTn.h"

class ImfFile_SaveRoot;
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

  // ---- saving ----
  // The in-place save of the image state whose root this anchor is: checks
  // that no save of this anchor runs and that the volume has room, gives
  // the file a second name ("<path>-<n>d", never over an existing file),
  // creates the new file in the file's format beside it and starts the save
  // into a new anchor over it, which is returned (frozen, the receiver
  // attached). The file at the path stays the original until the new file
  // is complete; then the new file takes its name in one step. A failure
  // before the start undoes the second name and removes the new file.
  IgcSmartPointer<ImfAnchor_File> save(ImfImageState* state, IgcPriRank priority, IgcReceiver* receiver);
  // The save into a file already created: a new anchor over it (frozen,
  // the receiver attached) with the save started. finalPath, when given, is
  // the name the file takes when the save succeeds (it is written under
  // another); the file is removed when the save fails.
  // previous: the file the new one replaces at finalPath, read under its
  // second name asideName while the save runs (given back its name when the
  // save fails); asideName is the save's reserved name (reserveAside).
  static IgcSmartPointer<ImfAnchor_File> startSaveInto(ImfFile* file, ImfImageState* state, IgcReceiver* receiver,
                                                       IgcPriRank priority, const char* finalPath = nullptr,
                                                       ImfFile* previous = nullptr, const char* asideName = nullptr);
  // A name "<path>-<n>d" for a save into path, reserved for this process
  // while the save runs (ImfFileSaveHoldName), with "<name>n" (where the new
  // file is written) and "<name>o" free: with link, a second name of the
  // file at path, made without replacing anything; without, a free name.
  // The engine's timer picks n (its seconds, then its nanoseconds plus
  // 10 x k, for up to 101 tries).
  static std::string reserveAside(const IgcPathName& path, bool link);
  // The file some live anchor reads that is the file at path (the same
  // device and inode), or null.
  static IgcSmartPointer<ImfFile> fileAt(const IgcPathName& path);
  // Opens the file's closed descriptor, so that a new name given to it
  // (which changes its status time) is not taken for a change by someone
  // else at its next open.
  static void keepOpen(ImfFile& f);
  // Holds the state being saved and schedules a new save root at the priority.
  void startSave(ImfImageState* state, IgcPriRank priority);
  // The end of a save into this anchor (by its save root): commit (without
  // an exception) and close; the file takes its final name; the previous
  // file goes (in place). With an exception, from the save or from these
  // steps: the anchor's state records it, the new file is removed and the
  // previous file keeps its name. Then the save semaphore is released and
  // ImfMsg_SaveDone sent; unheard, an exception goes to the queues.
  void saveCompleted(IgcException* exception);
  // Cancels a running save; the state being saved, or none.
  IgcSmartPointer<ImfImageState> cancelSave();
  // The running save, or none.
  IgcSmartPointer<ImfFile_SaveRoot> runningSave() const;
  // The state being saved, while something keeps it alive.
  IgcSmartPointer<ImfImageState> savedState() const;
  // Released once each time a save into this anchor ends.
  IgcSemaphore& saveSemaphore() noexcept { return saveSemaphore_; }

  // Test hook: the free space the disk check sees, in bytes (null: the
  // volume's own).
  using FreeSpaceHook = uint64_t (*)(const char* path);
  static void setFreeSpaceHookForTest(FreeSpaceHook hook) noexcept;
  // The kilobytes a save of the state into this anchor's file needs.
  double saveNeedKB(const ImfImageState& state) const;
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
  // A finished strip at a spilled scale (wider than the spill tile and at
  // least as tall) gives its pixels to the spill grid's tiles inside it,
  // unless a save into the anchor runs; a finished reduced tile goes into
  // an existing secondary file.
  void tileDone(ImfTile* tile) override;
  bool isPrimary(const ImfTileAddr& addr) const override;
  bool isFileBacked() const override { return true; }
  // ---- thumbnail, under the process-wide "ImfAnchor_File::TnMutex__" ----
  // The file's answer for the record's wanted size.
  int reducedReadLevel(ImfTnInfo* info) const override;
  // When the thumbnail holds pixels, the record gets their size and a soft
  // reference to this anchor; answers whether it holds them.
  bool saveState(ImfTnInfo* info) override;
  // The anchor's thumbnail when it holds pixels of exactly the size; else a
  // new one that the file renders into (an exception of the file leaves it
  // empty), which replaces the anchor's. The anchor keeps the reference.
  ImfTn* saveRequest(IgcXY size) override;
  // None drops the anchor's thumbnail; another replaces it when the
  // anchor's holds no pixels or is of no larger scale.
  void attachSave(ImfTn* thumbnail) override;
  // The anchor's thumbnail, counted; null when it has none.
  IgcSmartPointer<ImfTn> thumbnail() const;
  void moveFileTo(const char* path) override;
  void commitFile() override;
  void closeFile() override;

  // ---- node ----
  // An anchor cannot be cloned: a call is fatal.
  IgcSmartPointer<ImfNode> clone() const override;
  // "ImfAnchor_File <id>", the file's path, "<format code> <format name>".
  void store(IgcStorableWriter& out) const override;
  // Renames the file on disk and sets its path;
  // ImfFileEx_RenameWhileWritePending while a save into the anchor runs.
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
  // Drops the running save, the state being saved, the thumbnail and the
  // strong reference on the file, then the secondary file, then the spill
  // cache, then the leaf's own steps.
  void becomeZombie() override;

 private:
  // Whether the file serves the address's tile itself.
  bool fileServes(const ImfFile& f, const ImfTileAddr& addr) const;
  // A tile the file does not give yet (or at all) while a save runs:
  // requests its rectangle from the state being saved, or the finer level.
  void requestTile(ImfTile& tile);
  // Copies (same scale) or reduces (twice the scale) the delivered sources
  // the anchor asked for into the tile.
  static void assembleTile(ImfTile& tile, SupplierIter first, SupplierIter end);
  // A tile just made for the running save, which the file stores at its
  // address: the file prepares its write here, on the worker.
  void prepareForSave(ImfTile& tile) const;
  // Whether the secondary file's geometry serves the address's level, tile
  // size and level code.
  static bool secondaryServes(const ImfFileSecondary& s, const ImfTileAddr& addr);
  // Asks this anchor for the request's tiles (in its pixel type, one
  // supplier a cell) as the tile's suppliers (assembled by the next run).
  void askSelf(ImfTile& tile, ImfRasRequest& req);
  // Asks the anchor's next finer level for the tile's rectangle.
  void askFinerLevel(ImfTile& tile);
  // Whether the spill cache serves the scale.
  static bool spills(const ImfFile_TileToDisk* spill, double scale) noexcept {
    return spill && scale >= spill->smallestScale();
  }
  // Gives the finished strip's pixels to the tiles of the spill grid that
  // lie in it, are not spilled and hold no pixels yet.
  void cutIntoSpillTiles(ImfTile& strip, const ImfFile_TileToDisk& spill);
  // Asks the file's own tiles for the tile's rectangle.
  void askFileTiles(ImfTile& tile, const ImfFile& f);

  static IgcMutex& tnMutex() noexcept;
  IgcSmartPointer<ImfTn> tn_;  // under tnMutex()
  mutable IgcMutex fileLock_{"ImfAnchor_File::fileLock"};
  IgcSmartPointer<ImfFile> fileRef_;
  IgcSoftPointer<ImfFile> file_;
  IgcSoftPointer<ImfFile> previous_;
  IgcSmartPointer<ImfFile_SaveRoot> runningSave_;
  IgcSmartPointer<ImfImageState> savedRef_;
  IgcSoftPointer<ImfImageState> saved_;
  IgcSemaphore saveSemaphore_{0};
  // Where the file goes when the save into it succeeds (empty: it stays).
  IgcPathName finalPath_;
  // The previous file's own name, given back when the save fails, and the
  // second name it has while the save runs.
  IgcPathName previousPath_;
  IgcPathName asideName_;
  mutable IgcMutex secondaryLock_{"(unknown)"};
  IgcSmartPointer<ImfFileSecondary> secondary_;
  const bool spillSwitch_ = ImfFile_TileToDisk::enabled();
  mutable IgcMutex spillLock_{"(unknown)"};
  IgcSmartPointer<ImfFile_TileToDisk> spill_;
};
