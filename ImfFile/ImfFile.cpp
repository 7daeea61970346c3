/*
 * Supplies the default behaviour that image file formats share: moving and closing the file on
 * disk, tile size and order, level arithmetic and the hand-off of written tiles. Closing, renaming
 * and retargeting first ask rawFile() for an open file object and work through it. Without one,
 * renaming and retargeting use the stored path alone. Several defaults just report nothing, such
 * as an empty thumbnail, while readTile() throws until a format replaces it.
 */
#include "ImfFile/ImfFile.h"

#include <cmath>

#include "Igc/IgcKeys.h"
#include "Igc/IgcMisc.h"
#include "IgcFf/IgcFfImageProps.h"
#include "IgcIo/IgcFileOps.h"
#include "IgcIo/IgcFileSpec_Path.h"
#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTileSettings.h"
#include "ImfFile/ImfFile_SaveRoot.h"

namespace {

// The file path object of a name's full path.
IgcSmartPointer<IgcFileSpec> fullPathSpec(const char* path) {
  IgcPathName full;
  full.setFull(path);
  return IgcFileSpec_Path::create(full);
}

}  // namespace

ImfFile::ImfFile(const char* path, int) { path_.set(path); }

ImfFile::~ImfFile() = default;

int ImfFile::readTile(ImfTile&) { IgcUnrecoverable(IgcNewWhere("ImfFile", __LINE__)); }

// The supplier range is ignored, so the tile is read the ordinary way.
int ImfFile::readTileDirect(ImfTile& tile, SupplierIter, SupplierIter) { return readTile(tile); }

void ImfFile::close() {
  if (IgcSmartPointer<IgcFileRaw> raw = rawFile()) raw->closeHandle();
}

IrsRas ImfFile::thumbnail(IgcXY, IgcSmartPointer<IgcAllocator>) { return {}; }

int ImfFile::thumbnailInfo(ImfTnInfo*) const { return 0; }

ImfTileAddrSpatialOrder ImfFile::tileOrder() const {
  return ImfTileAddrSpatialOrder(ImfTileAddrSpatialOrder::isHorz | ImfTileAddrSpatialOrder::increasingX |
                                 ImfTileAddrSpatialOrder::increasingY);
}

void ImfFile::renameTo(const char* path) {
  if (IgcSmartPointer<IgcFileRaw> raw = rawFile()) {
    IgcSmartPointer<IgcFileSpec> spec = fullPathSpec(path);
    // The lock covers both calls, so other holders of it cannot see the file renamed while its
    // spec still has the old path.
    IgcMutexLock hold(IgcFileRaw::registryLock());
    raw->renameTo(spec.get());
    raw->setSpec(spec.get());
    return;
  }
  close();
  IgcFileRename(path_, IgcPathName(path));
}

void ImfFile::retarget(const char* path) {
  if (IgcSmartPointer<IgcFileRaw> raw = rawFile()) {
    IgcSmartPointer<IgcFileSpec> spec = fullPathSpec(path);
    IgcMutexLock hold(IgcFileRaw::registryLock());
    raw->asPathSpec(spec.get());
    raw->setSpec(spec.get());
  }
  path_.set(path);
}

void ImfFile::deleteFile() { IgcFileDelete(path_); }

ImfTile* ImfFile::createTile(const ImfTileAddr& addr) { return new ImfTile(addr); }

IgcXY ImfFile::tileDim(double) const {
  const int32_t t = ImfTileSettings::tileDim();
  return IgcXY(t, t);
}

int ImfFile::levelCode(double) const { return 0; }

void ImfFile::fileTimes(IgcDate& created, IgcDate& accessed, IgcDate& written) const {
  created = IgcDate();
  accessed = IgcDate();
  written = IgcDate();
}

void ImfFile::nextSaveBatch(ImfTileAddrSet& batch, ImfTAS_HL_List& todo, int busy) {
  if (busy == 0) batch.takeRun(todo, 1);
}

void ImfFile::writeTileAsync(ImfTile& tile, ImfFile_SaveRoot& save) {
  // The write finishes before the save is told, so a write that throws is never reported as done.
  writeTile(tile);
  save.tileWrittenAsync(tile.addr());
}

IgcSmartPointer<const IgcBag> ImfFile::getProps() const { return IgcSmartPointer<const IgcBag>(props()); }

IrsRas& ImfFile::getColorMap(IrsRas& out) const {
  out = colorMap();
  return out;
}

int ImfFile::formatCode() const { return IgcFfImageProps::fileFormat(props()); }

int ImfFile::levelOf(double scale) noexcept {
  // The level is the rounded base 2 logarithm: 1.0 gives 0, 0.5 gives -1 and 0.25 gives -2.
  const double l = IgcRoundHalfDown(IgcLog2(scale));
  // Converting NaN or an infinity to int is undefined. The negated test catches both, and NaN ends
  // at -1000000000 because l > 0 is false for it.
  if (!(l > -1e9 && l < 1e9)) return l > 0 ? 1000000000 : -1000000000;
  return static_cast<int>(l);
}
