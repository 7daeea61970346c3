#include "ImfFile/ImfAnchor_File.h"

#include <string>

#include "Igc/IgcKeys.h"
#include "Igc/IgcStorable.h"
#include "IgcFf/IgcFf_Types.h"
#include "Igc/IgcExceptionQueue.h"
#include "IgcIo/IgcFileRaw.h"
#include "ImfCore/ImfException.h"
#include "ImfCore/ImfRasRequest.h"
#include "ImfCore/ImfRasSupplier.h"
#include "ImfCore/ImfStripSize.h"
#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTileAddr.h"
#include "ImfCore/ImfTileSettings.h"
#include "ImfFile/ImfMsg_CreateSecondaryDone.h"
#include "ImfFile/ImfTile_File.h"
#include "Irs/IrsBagItems.h"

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

IgcSmartPointer<ImfFile_TileToDisk> ImfAnchor_File::tileToDisk() const {
  IgcMutexLock hold(spillLock_);
  return spill_;
}

void ImfAnchor_File::freeze() {
  IgcSmartPointer<ImfFile> f = file();
  if (f) writableBag()->put(new IgcBagItem_ImfTileAddrSpatialOrder(IgcKey_ImageOrder::id(), f->tileOrder()));
  if (f && spillSwitch_) {
    const IgcXY d = dim();
    const int32_t bytes = (pixelType().bitsPerPixel() + 7) / 8;
    const double smallest = ImfFile_TileToDisk::smallestScaleFor(d.x, d.y, bytes);
    if (f->tileDim(1.0).x == d.x && smallest > 0) {
      IgcSmartPointer<ImfFile_TileToDisk> made(new ImfFile_TileToDisk(smallest));
      IgcMutexLock hold(spillLock_);
      spill_ = made;
    }
  }
  ImfLeafNode::freeze();
}

bool ImfAnchor_File::fileServes(const ImfFile& f, const ImfTileAddr& addr) const {
  return f.hasLevel(addr.scale) && f.tileDim(addr.scale) == IgcXY(addr.width, addr.height) &&
         f.levelCode(addr.scale) == addr.encoding();
}

bool ImfAnchor_File::secondaryServes(const ImfFileSecondary& s, const ImfTileAddr& addr) {
  const ImfFileTiff& f = s.file();
  return f.hasLevel(addr.scale) && f.tileDim(addr.scale) == IgcXY(addr.width, addr.height) &&
         f.levelCode(addr.scale) == addr.encoding();
}

IgcSmartPointer<ImfFileSecondary> ImfAnchor_File::secondary() const {
  IgcMutexLock hold(secondaryLock_);
  return secondary_;
}

void* ImfAnchor_File::computeTile(ImfTile& tile, SupplierIter first, SupplierIter end) {
  IgcSmartPointer<ImfFile> f = file();
  if (!f) throw new ImfEx_TileUnavailable(IgcNewWhere("ImfAnchor_File", __LINE__));
  const ImfTileAddr& a = tile.addr();
  if (IgcSmartPointer<ImfFile_TileToDisk> spill = tileToDisk();
      spill && a.scale == 1.0 && IgcXY(a.width, a.height) == spill->tileSize()) {
    if (first == end && spill->readInto(tile)) return nullptr;
    return fromFileTiles(tile, *f, first, end);
  }
  if (IgcSmartPointer<ImfFileSecondary> s = secondary(); s && secondaryServes(*s, tile.addr())) {
    if (first == end && s->readTile(tile)) return nullptr;
    return fromFinerLevel(tile, first, end);
  }
  if (fileServes(*f, tile.addr())) return f->readTileDirect(tile, first, end) ? this : nullptr;
  return fromFinerLevel(tile, first, end);
}

void ImfAnchor_File::askSelf(ImfTile& tile, ImfRasRequest& req) {
  req.setPixelType(pixelType().id());
  req.mosaicIfSeveralCells = false;
  req.mosaicIfMisaligned = false;
  SupplierList list;
  supplyRect(list, req);
  tile.addSuppliers(list);
}

void* ImfAnchor_File::fromFileTiles(ImfTile& tile, const ImfFile& f, SupplierIter first, SupplierIter end) {
  const IrsRasSpec spec = tile.rasSpec();
  if (first == end) {
    ImfRasRequest req;
    req.scale = spec.scale;
    req.cellSize = f.tileDim(spec.scale);
    req.encoding = f.levelCode(spec.scale);
    req.area = IgcRectArea(spec.rect);
    askSelf(tile, req);
    return nullptr;
  }
  IrsRas& dst = tile.ras(spec);
  for (SupplierIter it = first; it != end; ++it) dst.convert(ImfRasSupplier::of(*it)->getRaster());
  return nullptr;
}

void* ImfAnchor_File::fromFinerLevel(ImfTile& tile, SupplierIter first, SupplierIter end) {
  const IrsRasSpec spec = tile.rasSpec();
  if (first == end) {
    // The file's geometry decides which full-resolution tiles are primary:
    // one it cannot give has no finer level to come from.
    if (!(spec.scale < 1.0)) throw new ImfEx_TileUnavailable(IgcNewWhere("ImfAnchor_File", __LINE__));
    const IgcRect& e = spec.rect;
    ImfRasRequest req;
    req.scale = 2.0 * spec.scale;
    req.area = IgcRectArea(IgcRect(e.x0 * 2, e.y0 * 2, e.x1 * 2, e.y1 * 2));
    req.extendEdges = true;
    req.mosaicIfOddCells = true;
    askSelf(tile, req);
    return nullptr;
  }
  IrsRas& dst = tile.ras(spec);
  for (SupplierIter it = first; it != end; ++it) dst.reduce(ImfRasSupplier::of(*it)->getRaster(), 2);
  return nullptr;
}

ImfTile* ImfAnchor_File::createTile(const ImfTileAddr& addr) {
  if (addr.pixelType() == pixelType().id()) {
    IgcSmartPointer<ImfFile> f = file();
    if (f && fileServes(*f, addr)) return f->createTile(addr);
    IgcSmartPointer<ImfFileSecondary> s = secondary();
    if (s && secondaryServes(*s, addr)) return s->file().createTile(addr);
    // Spilled when the cache drops it.
    IgcSmartPointer<ImfFile_TileToDisk> spill = tileToDisk();
    if (spills(spill.get(), addr.scale) && IgcXY(addr.width, addr.height) == spill->tileSize())
      return new ImfTile_File(addr);
  }
  return new ImfTile(addr);
}

int ImfAnchor_File::scaleSupport(double scale) const {
  if (scale > 1.0) return 3;
  IgcSmartPointer<ImfFile> f = file();
  if (f && f->hasLevel(scale)) return 0;
  if (spills(tileToDisk().get(), scale)) return 0;
  IgcSmartPointer<ImfFileSecondary> s = secondary();
  return s && s->file().hasLevel(scale) ? 0 : 1;
}

IgcXY ImfAnchor_File::tileDim(double scale) const {
  IgcSmartPointer<ImfFile> f = file();
  if (!f) return ImfImageState::tileDim(scale);
  if (IgcSmartPointer<ImfFile_TileToDisk> spill = tileToDisk(); spills(spill.get(), scale)) return spill->tileSize();
  if (f->hasLevel(scale)) return f->tileDim(scale);
  IgcSmartPointer<ImfFileSecondary> s = secondary();
  if (s && s->file().hasLevel(scale)) return s->file().tileDim(scale);
  const IgcXY full = f->tileDim(1.0);
  const IgcXY size = f->rectAtScale(1.0).size();
  return ImfStripSize(size.x, size.y, full.x, full.y, ImfFile::levelOf(scale));
}

uint8_t ImfAnchor_File::storedLevel(double scale) const {
  IgcSmartPointer<ImfFile> f = file();
  if (f && f->hasLevel(scale)) return static_cast<uint8_t>(f->levelCode(scale));
  IgcSmartPointer<ImfFileSecondary> s = secondary();
  return s && s->file().hasLevel(scale) ? static_cast<uint8_t>(s->file().levelCode(scale)) : 0;
}

bool ImfAnchor_File::isPrimary(const ImfTileAddr& addr) const {
  if (addr.pixelType() != pixelType().id() || scaleClass(addr.scale) != 0) return false;
  if (addr.encoding() != storedLevel(addr.scale)) return false;
  const IgcXY size(addr.width, addr.height);
  if (IgcSmartPointer<ImfFile_TileToDisk> spill = tileToDisk(); spills(spill.get(), addr.scale)) {
    const IgcXY t = spill->tileSize();
    if (size == t || size == IgcXY(dim().x, t.y)) return true;
  }
  IgcSmartPointer<ImfFile> f = file();
  if (f && f->tileDim(addr.scale) == size) return true;
  IgcSmartPointer<ImfFileSecondary> s = secondary();
  return s && s->file().hasLevel(addr.scale) && s->file().tileDim(addr.scale) == size;
}

void ImfAnchor_File::tileDone(ImfTile* tile) {
  if (failure() || refs() < -1 || !(tile->addr().scale < 1.0)) return;
  IgcSmartPointer<ImfFileSecondary> s = secondary();
  if (!s || s->isTracked()) return;
  IgcSmartPointer<ImfFile> f = file();
  if (f && !f->hasLevel(tile->addr().scale)) s->storeTile(*tile);
}

void ImfAnchor_File::tileDiscarded(ImfTile* tile) {
  const ImfTileAddr& a = tile->addr();
  if (IgcSmartPointer<ImfFile_TileToDisk> spill = tileToDisk();
      spills(spill.get(), a.scale) && IgcXY(a.width, a.height) == spill->tileSize()) {
    // A tile that cannot be spilled is computed again when needed.
    try {
      spill->write(a, tile->getRaster());
    } catch (IgcException* e) {
      IgcPostException(e);
    }
    return;
  }
  IgcSmartPointer<ImfFileSecondary> s = secondary();
  if (!s || !s->isTracked()) return;
  IgcSmartPointer<ImfFile> f = file();
  if (f && !f->hasLevel(a.scale) && s->file().hasLevel(a.scale) &&
      s->file().tileDim(a.scale) == IgcXY(a.width, a.height))
    s->storeTile(*tile);
}

void ImfAnchor_File::attachSecondaryFile(IgcFileRaw* file, const IgcBag* options) {
  if (isSmall()) return;
  IgcSmartPointer<ImfFileSecondary> made(new ImfFileSecondary(this, file, options));
  {
    IgcMutexLock hold(secondaryLock_);
    std::swap(made, secondary_);
  }
  // The one replaced goes outside the lock.
}

void ImfAnchor_File::attachSecondary(const char* path, IgcPriRank, IgcReceiver* receiver) {
  if (isSmall()) {
    if (receiver) {
      attach(receiver);
      ImfMsg_CreateSecondaryDone done(true, this);
      send(&done);
    }
    return;
  }
  IgcSmartPointer<IgcFileRaw> raw = IgcFileRaw::open(IgcPathName(path), IgcFileRaw::ModeTruncate);
  IgcSmartPointer<IgcBag> bag = IgcBag::create();
  bag->setLocked();
  attachSecondaryFile(raw.get(), bag.get());
}

void ImfAnchor_File::cancelSecondary() {
  // Declared first, released after the lock.
  IgcSmartPointer<ImfFileSecondary> drop;
  IgcMutexLock hold(secondaryLock_);
  std::swap(drop, secondary_);
}

void ImfAnchor_File::cancelSecondary(const ImfFileSecondary* which) {
  IgcSmartPointer<ImfFileSecondary> drop;
  IgcMutexLock hold(secondaryLock_);
  if (secondary_.get() == which) std::swap(drop, secondary_);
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

void ImfAnchor_File::becomeZombie() {
  IgcSmartPointer<ImfFile> drop;
  {
    IgcMutexLock hold(fileLock_);
    drop = std::move(fileRef_);
  }
  drop.release();
  cancelSecondary();
  IgcSmartPointer<ImfFile_TileToDisk> spill;
  {
    IgcMutexLock hold(spillLock_);
    std::swap(spill, spill_);
  }
  spill.release();
  ImfLeafNode::becomeZombie();
}
