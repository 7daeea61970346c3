#include "ImfFile/ImfAnchor_File.h"

#include <string>

#include "Igc/IgcKeys.h"
#include "Igc/IgcStorable.h"
#include "IgcFf/IgcFf_Types.h"
#include "IgcWork/IgcWorkCatch.h"
#include "ImfCore/ImfException.h"
#include "ImfCore/ImfStripSize.h"
#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTileAddr.h"
#include "ImfCore/ImfTileSettings.h"
#include "Irs/IrsBagItems.h"
#include "Irs/IrsBuf.h"

ImfAnchor_File::ImfAnchor_File(ImfFile* file, ImfFile* previous)
    : fileRef_(file), file_(file), previous_(previous) {
  if (const IgcBag* bag = file->props()) {
    if (!bag->isLocked()) const_cast<IgcBag*>(bag)->setLocked();
    setInherited(bag);
  }
  file->setLevelOffsetMode(true);
}

ImfAnchor_File::~ImfAnchor_File() = default;

IgcSmartPointer<ImfFile> ImfAnchor_File::file() const { return IgcSmartPointer<ImfFile>(file_.get()); }

bool ImfAnchor_File::isSmall() const {
  const IgcXY d = dim();
  return int64_t{d.x} * int64_t{d.y} <= ImfTileSettings::kStripPixelThreshold;
}

void ImfAnchor_File::freeze() {
  if (IgcSmartPointer<ImfFile> f = file())
    writableBag()->put(new IgcBagItem_ImfTileAddrSpatialOrder(IgcKey_ImageOrder::id(), f->tileOrder()));
  ImfLeafNode::freeze();
}

bool ImfAnchor_File::fileServes(const ImfFile& f, const ImfTileAddr& addr) const {
  return f.hasLevel(addr.scale) && f.tileDim(addr.scale) == IgcXY(addr.width, addr.height) &&
         f.levelCode(addr.scale) == addr.encoding();
}

void* ImfAnchor_File::computeTile(ImfTile& tile, SupplierIter first, SupplierIter end) {
  IgcSmartPointer<ImfFile> f = file();
  if (!f) throw new ImfEx_TileUnavailable(IgcNewWhere("ImfAnchor_File", __LINE__));
  if (fileServes(*f, tile.addr())) return f->readTileDirect(tile, first, end) ? this : nullptr;
  // The file's geometry decides which tiles are primary: any other primary
  // tile is one the file cannot give.
  throw new ImfEx_TileUnavailable(IgcNewWhere("ImfAnchor_File", __LINE__));
}

ImfTile* ImfAnchor_File::createTile(const ImfTileAddr& addr) {
  IgcSmartPointer<ImfFile> f = file();
  if (f && addr.pixelType() == pixelType().id() && fileServes(*f, addr)) return f->createTile(addr);
  return new ImfTile(addr);
}

int ImfAnchor_File::scaleSupport(double scale) const {
  if (scale > 1.0) return 3;
  IgcSmartPointer<ImfFile> f = file();
  return f && f->hasLevel(scale) ? 0 : 1;
}

IgcXY ImfAnchor_File::tileDim(double scale) const {
  IgcSmartPointer<ImfFile> f = file();
  if (!f) return ImfImageState::tileDim(scale);
  if (f->hasLevel(scale)) return f->tileDim(scale);
  const IgcXY full = f->tileDim(1.0);
  const IgcXY size = f->rectAtScale(1.0).size();
  return ImfStripSize(size.x, size.y, full.x, full.y, ImfFile::levelOf(scale));
}

uint8_t ImfAnchor_File::storedLevel(double scale) const {
  IgcSmartPointer<ImfFile> f = file();
  return f && f->hasLevel(scale) ? static_cast<uint8_t>(f->levelCode(scale)) : 0;
}

bool ImfAnchor_File::isPrimary(const ImfTileAddr& addr) const {
  if (addr.pixelType() != pixelType().id() || scaleClass(addr.scale) != 0) return false;
  if (addr.encoding() != storedLevel(addr.scale)) return false;
  IgcSmartPointer<ImfFile> f = file();
  return f && f->tileDim(addr.scale) == IgcXY(addr.width, addr.height);
}

void ImfAnchor_File::moveFileTo(const char* path) {
  IgcSmartPointer<ImfFile> f = file();
  if (!f) return;
  IgcPathName full;
  full.setFull(path);
  f->retarget(full.text());
  f->setPath(full.text());
}

void ImfAnchor_File::commitFile() {
  if (IgcSmartPointer<ImfFile> f = file()) static_cast<void>(f->pixelType());
}

void ImfAnchor_File::closeFile() {
  if (IgcSmartPointer<ImfFile> f = file()) f->close();
}

IgcSmartPointer<ImfNode> ImfAnchor_File::clone() const { IgcUnrecoverable(IgcNewWhere("ImfAnchor_File", __LINE__)); }

void ImfAnchor_File::store(IgcStorableWriter& out) const {
  IgcSmartPointer<ImfFile> f = file();
  out.writeLine(("ImfAnchor_File " + std::to_string(objectId())).c_str());
  out.writeLine(f && f->path() ? f->path() : "");
  const int code = f ? f->formatCode() : 0;
  out.writeLine((std::to_string(code) + " " + IgcFfFormatName(code)).c_str());
}

void ImfAnchor_File::renameFile(const char* path) {
  IgcSmartPointer<ImfFile> f = file();
  if (!f) return;
  f->renameTo(path);
  f->setPath(path);
}

const char* ImfAnchor_File::defaultName() const {
  ImfFile* f = file_.get();
  return f && f->path() ? f->path() : ImfLeafNode::defaultName();
}

IgcMutex& ImfAnchor_File::tnMutex() noexcept {
  static constinit IgcMutex m("ImfAnchor_File::TnMutex__");
  return m;
}

ImfTn* ImfAnchor_File::saveRequest(IgcXY size) {
  IgcMutexLock hold(tnMutex());
  if (tn_ && tn_->lockedHoldsPixels() && tn_->raster().rect().size() == size) return tn_.get();
  IgcSmartPointer<ImfTn> fresh(new ImfTn);
  IrsRas pixels;
  if (IgcSmartPointer<ImfFile> f = file())
    IgcWorkCatch(
        "ImfAnchor_File", __LINE__, [&] { pixels = f->thumbnail(size, fresh->allocator()); },
        [&](IgcException* e) {
          IgcExceptionPtr dropped(e);
          pixels = IrsRas();
        });
  if (pixels.buffer() && pixels.buffer()->hasContents()) fresh->takeRaster(pixels);
  tn_ = fresh;
  return tn_.get();
}

void ImfAnchor_File::attachSave(ImfTn* thumbnail) {
  IgcMutexLock hold(tnMutex());
  if (!thumbnail) {
    tn_.release();
    return;
  }
  if (!tn_ || !tn_->lockedHoldsPixels() || thumbnail->raster().scale() >= tn_->raster().scale()) tn_.assign(thumbnail);
}

IgcSmartPointer<ImfTn> ImfAnchor_File::thumbnail() const {
  IgcMutexLock hold(tnMutex());
  return tn_;
}

void ImfAnchor_File::becomeZombie() {
  IgcSmartPointer<ImfFile> drop;
  IgcSmartPointer<ImfTn> dropTn;
  {
    IgcMutexLock hold(tnMutex());
    dropTn = std::move(tn_);
  }
  {
    IgcMutexLock hold(fileLock_);
    drop = std::move(fileRef_);
  }
  dropTn.release();
  drop.release();
  ImfLeafNode::becomeZombie();
}
