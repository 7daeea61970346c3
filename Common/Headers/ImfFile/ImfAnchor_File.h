#pragma once
// The root node of an image opened from a file: a leaf node whose tiles
// come from an image file. A root tile whose address the file stores (its
// level, tile size and level code) is read by the file, on the worker or by
// asynchronous I/O; every other level derives from the finer levels like
// any derived tile. The anchor's image properties are the file's.
//
// The anchor holds its file strongly until its own last strong reference
// goes, and works through a soft reference, so that a dying anchor reads
// nothing.

#include <cstdint>

#include "Igc/IgcMutex.h"
#include "Igc/IgcSender.h"
#include "ImfCore/ImfLeafNode.h"
#include "ImfFile/ImfFile.h"
#include "ImfFile/ImfTn.h"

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

  // ---- state ----
  // Puts the file's tile order into the node's own bag, then the leaf's freeze.
  void freeze() override;
  // A tile the file stores is read by it; the result is the file's (non-zero
  // continues: an asynchronous read ends the run).
  void* computeTile(ImfTile& tile, SupplierIter first, SupplierIter end) override;
  // The file's tile kind for an address the file stores, else a plain tile.
  ImfTile* createTile(const ImfTileAddr& addr) override;
  // 3 above 1.0; 0 for a stored level; 1 otherwise.
  int scaleSupport(double scale) const override;
  // The file's tile size of a stored level; of a derived level, the image
  // model's strip of that level from the file's full-resolution tile.
  IgcXY tileDim(double scale) const override;
  // The file's level code of a stored level, else 0.
  uint8_t storedLevel(double scale) const override;
  bool isPrimary(const ImfTileAddr& addr) const override;
  bool isFileBacked() const override { return true; }
  // ---- thumbnail, under the process-wide "ImfAnchor_File::TnMutex__" ----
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
  // Renames the file on disk and sets its path.
  void renameFile(const char* path) override;
  void attachReceiver(IgcReceiver* receiver) override { attach(receiver); }
  void detachReceiver(IgcReceiver* receiver) override { detach(receiver); }
  const char* defaultName() const override;

 protected:
  // Drops the thumbnail and the strong reference on the file, then the
  // leaf's own steps.
  void becomeZombie() override;

 private:
  // Whether the file serves the address's tile itself.
  bool fileServes(const ImfFile& f, const ImfTileAddr& addr) const;

  static IgcMutex& tnMutex() noexcept;
  IgcSmartPointer<ImfTn> tn_;  // under tnMutex()
  IgcMutex fileLock_{"ImfAnchor_File::fileLock"};
  IgcSmartPointer<ImfFile> fileRef_;
  IgcSoftPointer<ImfFile> file_;
  IgcSoftPointer<ImfFile> previous_;
};
