#pragma once
// An image file: the adapter between one codec working on one open file and
// the image model. It tells which resolution levels the file stores (level
// n is the scale 2^n) and with which tile geometry, fills root tiles from
// the file, writes tiles into it, and renames, re-targets, closes or deletes
// it. One subclass per format; the base answers for a file of one level (1.0)
// cut into tiles of the image model's tile dimension.
//
// Files are counted and shared (the file anchor, a save, the secondary
// pyramid file): made unowned, adopted by their creator. The lock is the
// subclasses' own, for their codec.

#include <cstdint>

#include "Igc/IgcAllocator.h"
#include "Igc/IgcBag.h"
#include "Igc/IgcDate.h"
#include "Igc/IgcMutex.h"
#include "Igc/IgcRect.h"
#include "Igc/IgcRefCount2.h"
#include "Igc/IgcXY.h"
#include "IgcFf/IgcFf_Types.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcPathName.h"
#include "IgcWork/IgcWorkNode.h"
#include "ImfCore/ImfTileAddrSet.h"
#include "ImfCore/ImfTileAddrSpatialOrder.h"
#include "Irs/IrsPixelType.h"
#include "Irs/IrsRas.h"

class ImfFile_SaveRoot;
class ImfTile;
class ImfTileAddr;
class ImfTnInfo;

class ImfFile : public IgcRefCount2, public IgcFf_Types {
 public:
  using SupplierIter = IgcWorkNode::SupplierIter;

  ~ImfFile() override;
  ImfFile(const ImfFile&) = delete;
  ImfFile& operator=(const ImfFile&) = delete;

  // The codec's property bag (dimensions, pixel type, format code, ...).
  virtual const IgcBag* props() const = 0;
  // The pixel type the file stores.
  virtual IrsPixelType pixelType() const = 0;
  // The rectangle the image covers at a scale.
  virtual IgcRect rectAtScale(double scale) const = 0;
  // Returns when the file may be rewritten in place; IgcEx_Unsupported
  // naming the format when it may not.
  virtual void checkSaveOntoExisting() const = 0;
  // Fills the tile's raster from the file at its address: 0 when the pixels
  // are in the tile on return, non-zero when an asynchronous read finishes
  // the tile later. The base has none: a call is fatal.
  virtual int readTile(ImfTile& tile);
  // The step of a root tile whose address the file stores: readTile.
  virtual int readTileDirect(ImfTile& tile, SupplierIter first, SupplierIter end);
  // Writes a finished tile's pixels at its address, synchronously.
  virtual void writeTile(ImfTile& tile) = 0;
  // Called on the worker that has just made a tile of a running save, one
  // the file stores at its address, before the save writes it: a file may
  // do there the work of writeTile that needs no lock of the save (encode
  // the tile's bytes) and keep the result for writeTile. Nothing in the
  // base.
  virtual void prepareTile(ImfTile&) {}
  // Closes the system handle of the raw file (when there is one).
  virtual void close();
  // Finishes a written file before close: nothing in the base.
  virtual void commit() {}
  // The colour map of an indexed file; an empty raster in the base.
  virtual IrsRas colorMap() const { return {}; }
  // Horizontal and vertical resolution; both 0 in the base.
  virtual IgcFXY dpi() const { return IgcFXY(0.0, 0.0); }
  // The open file the codec uses, with one more reference; null in the base.
  virtual IgcSmartPointer<IgcFileRaw> rawFile() const { return {}; }
  // Whether the file stores the level at a scale: 1.0 only in the base.
  virtual bool hasLevel(double scale) const { return scale == 1.0; }
  // Whether a save writes the level: hasLevel.
  virtual bool savesLevel(double scale) const { return hasLevel(scale); }
  virtual bool hasAlpha() const { return false; }
  // An embedded thumbnail's raster; empty in the base.
  virtual IrsRas thumbnail(IgcXY wanted, IgcSmartPointer<IgcAllocator> allocator);
  // 0: no embedded thumbnail; 2: one, with the record's size set.
  virtual int thumbnailInfo(ImfTnInfo* info) const;
  // The scale bound of the stored levels: 1.0 in the base.
  virtual double maxStoredScale() const { return 1.0; }
  // The order in which tiles are best read and written: rows, x and y
  // increasing, levels one after another (13), second field -1.
  virtual ImfTileAddrSpatialOrder tileOrder() const;
  // Renames the file on disk (open files stay open); the path field is the
  // caller's to set.
  virtual void renameTo(const char* path);
  // Points the object at the file under another name without touching the
  // disk; the path field becomes path.
  virtual void retarget(const char* path);
  // Deletes the file at the path field (IgcIoEx_DeleteFailure).
  virtual void deleteFile();
  // A new tile (unowned) for a root tile at the address: a plain ImfTile in
  // the base.
  virtual ImfTile* createTile(const ImfTileAddr& addr);
  // The tile size of the stored level at a scale: the image model's tile
  // dimension at the time of the call in the base.
  virtual IgcXY tileDim(double scale) const;
  // How the level at a scale is stored, compared with the level byte of tile
  // addresses: 0 in the base.
  virtual int levelCode(double scale) const;
  // Creation, last access and last write times: default dates in the base.
  virtual void fileTimes(IgcDate& created, IgcDate& accessed, IgcDate& written) const;
  // The level-numbering switch: false in the base, which ignores the setter.
  virtual bool levelOffsetMode() const { return false; }
  virtual void setLevelOffsetMode(bool) {}
  // Moves the next addresses a save requests from the head of its to-do
  // list into the batch; busy is the number of runs already queued for the
  // save. The base takes one row of one level, only when busy is 0.
  virtual void nextSaveBatch(ImfTileAddrSet& batch, ImfTAS_HL_List& todo, int busy);
  // Writes the tile for an asynchronous save and tells the save when it is
  // written: at once in the base (writeTile, then the save's
  // tileWrittenAsync, which also ends the save's run that handed it over).
  virtual void writeTileAsync(ImfTile& tile, ImfFile_SaveRoot& save);

  // props with one more reference on the bag.
  IgcSmartPointer<const IgcBag> getProps() const;
  // colorMap into out, which is returned.
  IrsRas& getColorMap(IrsRas& out) const;
  // The IgcKey_ImageFileFormat of the bag, 0 without one.
  int formatCode() const;

  const char* path() const noexcept { return path_.text(); }
  void setPath(const char* path) { path_.set(path); }
  IgcMutex& lock() noexcept { return lock_; }

  // The level of a scale: the integer part of round-half-down(log2(scale)).
  static int levelOf(double scale) noexcept;

 protected:
  // path: the full path of the file (the raw file's, or a creator's). The
  // second argument is 0 for every format.
  explicit ImfFile(const char* path, int reserved = 0);
  // The last strong reference went: nothing in the base.
  void becomeZombie() override {}

 private:
  IgcPathName path_;
  IgcMutex lock_;
};
