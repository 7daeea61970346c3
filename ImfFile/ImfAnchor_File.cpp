#include "ImfFile/ImfAnchor_File.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>
#include <string>

#include "Igc/IgcKeys.h"
#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcStorable.h"
#include "Igc/IgcTimer.h"
#include "IgcIo/IgcFileOps.h"
#include "IgcIo/IgcIoException.h"
#include "IgcFf/IgcFf_Types.h"
#include "IgcWork/IgcWorkCatch.h"
#include "Igc/IgcExceptionQueue.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcFileRequest.h"
#include "ImfCore/ImfException.h"
#include "ImfCore/ImfRasRequest.h"
#include "ImfCore/ImfRasSupplier.h"
#include "ImfCore/ImfStripSize.h"
#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTileAddr.h"
#include "ImfCore/ImfTileSettings.h"
#include "ImfCore/ImfRasRequest.h"
#include "ImfFile/ImfFileCreate.h"
#include "ImfFile/ImfFileException.h"
#include "ImfFile/ImfFileSave.h"
#include "ImfFile/ImfFile_SaveRoot.h"
#include "ImfFile/ImfMsg_Save.h"
#include "ImfFile/ImfMsg_CreateSecondaryDone.h"
#include "ImfFile/ImfTile_File.h"
#include "ImfFile/ImfTnInfo.h"
#include "Irs/IrsBagItems.h"
#include "Irs/IrsBuf.h"

namespace {

constinit IgcMutex gAnchorsLock(nullptr);

// Every live file anchor: a save into a path finds the file some image
// reads there.
std::set<const ImfAnchor_File*>& liveAnchors() {
  static std::set<const ImfAnchor_File*>* const anchors = new std::set<const ImfAnchor_File*>;  // lives as long as the process
  return *anchors;
}

}  // namespace

ImfAnchor_File::ImfAnchor_File(ImfFile* file, ImfFile* previous)
    : fileRef_(file), file_(file), previous_(previous) {
  if (const IgcBag* bag = file->props()) {
    if (!bag->isLocked()) const_cast<IgcBag*>(bag)->setLocked();
    setInherited(bag);
  }
  file->setLevelOffsetMode(true);
  IgcMutexLock hold(gAnchorsLock);
  liveAnchors().insert(this);
}

ImfAnchor_File::~ImfAnchor_File() {
  IgcMutexLock hold(gAnchorsLock);
  liveAnchors().erase(this);
}

IgcSmartPointer<ImfFile> ImfAnchor_File::fileAt(const IgcPathName& path) {
  std::uint64_t device = 0, inode = 0;
  if (!IgcFileIdentity(path, &device, &inode)) return {};
  IgcMutexLock hold(gAnchorsLock);
  for (const ImfAnchor_File* a : liveAnchors()) {
    IgcSmartPointer<ImfFile> f = a->file();
    std::uint64_t d = 0, i = 0;
    if (f && f->path() && IgcFileIdentity(IgcPathName(f->path()), &d, &i) && d == device && i == inode) return f;
  }
  return {};
}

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
      IgcSmartPointer<ImfFile_TileToDisk> made(new ImfFile_TileToDisk(smallest, f->hasAlpha()));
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
  // Sources the anchor asked for are delivered: the tile is made of them.
  // (Suppliers the file itself asked for go back to the file.)
  if (first != end && (tile.flags() & ImfTile::SourcesAsked)) {
    assembleTile(tile, first, end);
    prepareForSave(tile);
    return nullptr;
  }
  IgcSmartPointer<ImfFile> f = file();
  if (!f) throw new ImfEx_TileUnavailable(IgcNewWhere("ImfAnchor_File", __LINE__));
  const ImfTileAddr& a = tile.addr();
  // A file being saved into is read only once the save has ended: until
  // then a tile it was given may not read back from it yet (a TIFF strip's
  // byte count, a band file's rows, a JPEG's scan), so every tile comes
  // from the state being saved (or this anchor's finer level).
  if (runningSave()) {
    requestTile(tile);
    return nullptr;
  }
  if (IgcSmartPointer<ImfFile_TileToDisk> spill = tileToDisk();
      spill && a.scale == 1.0 && IgcXY(a.width, a.height) == spill->tileSize()) {
    if (first == end && spill->readInto(tile)) return nullptr;
    askFileTiles(tile, *f);
    return nullptr;
  }
  if (IgcSmartPointer<ImfFileSecondary> s = secondary(); s && secondaryServes(*s, a)) {
    if (first == end && s->readTile(tile)) return nullptr;
    askFinerLevel(tile);
    return nullptr;
  }
  if (fileServes(*f, a)) return f->readTileDirect(tile, first, end) ? this : nullptr;
  askFinerLevel(tile);
  return nullptr;
}

void ImfAnchor_File::requestTile(ImfTile& tile) {
  const ImfTileAddr& a = tile.addr();
  IgcSmartPointer<ImfImageState> saved = savedState();
  if (!saved || saved->scaleClass(a.scale) != 0) {
    askFinerLevel(tile);
    return;
  }
  // The saved state's own tiles, in its own pixel type and one supplier a
  // cell: assembling them converts once, straight into the tile, and the
  // save makes (and leaves cached) neither converted copies of them nor a
  // mosaic for each tile of the file's grid.
  ImfRasRequest req;
  req.scale = a.scale;
  req.area = IgcRectArea(tile.rasSpec().rect);
  req.mosaicIfSeveralCells = false;
  req.mosaicIfMisaligned = false;
  SupplierList list;
  saved->supplyRect(list, req);
  tile.markSourcesAsked();
  tile.addSuppliers(list);
}

void ImfAnchor_File::assembleTile(ImfTile& tile, SupplierIter first, SupplierIter end) {
  const IrsRasSpec spec = tile.rasSpec();
  // Sources at the tile's own scale that cover it write every sample: its
  // raster is then made without clearing it first.
  IgcRectArea covered;
  bool copies = true;
  for (SupplierIter it = first; it != end && copies; ++it) {
    const IrsRas src = ImfRasSupplier::of(*it)->getRaster();
    copies = src.scale() == spec.scale;
    if (src.buffer()) covered.addRect(src.rect());
  }
  IrsRas& dst = copies && covered.contains(IgcRectArea(spec.rect)) ? tile.rasForOverwrite() : tile.ras(spec);
  for (SupplierIter it = first; it != end; ++it) {
    IrsRas src = ImfRasSupplier::of(*it)->getRaster();
    if (src.scale() == 2.0 * dst.scale()) {
      if (src.pixelType().id() != dst.pixelType().id()) {
        IrsRas same = IrsCreateRas(IrsRasSpec(dst.pixelType(), src.rect(), src.scale()));
        same.convert(src);
        dst.reduce(same, 2);
      } else {
        dst.reduce(src, 2);
      }
    } else {
      dst.convert(src);
    }
  }
}

void ImfAnchor_File::prepareForSave(ImfTile& tile) const {
  // Only tiles the save has asked for and not yet written: a view's tile is
  // not kept, so at most the save's tiles in flight are.
  IgcSmartPointer<ImfFile_SaveRoot> save = runningSave();
  if (!save || !save->awaits(tile.addr())) return;
  IgcSmartPointer<ImfFile> f = file();
  if (f && fileServes(*f, tile.addr())) f->prepareTile(tile);
}

void ImfAnchor_File::askSelf(ImfTile& tile, ImfRasRequest& req) {
  req.setPixelType(pixelType().id());
  req.mosaicIfSeveralCells = false;
  req.mosaicIfMisaligned = false;
  SupplierList list;
  supplyRect(list, req);
  tile.markSourcesAsked();
  tile.addSuppliers(list);
}

void ImfAnchor_File::askFileTiles(ImfTile& tile, const ImfFile& f) {
  const IrsRasSpec spec = tile.rasSpec();
  ImfRasRequest req;
  req.scale = spec.scale;
  req.cellSize = f.tileDim(spec.scale);
  req.encoding = f.levelCode(spec.scale);
  req.area = IgcRectArea(spec.rect);
  askSelf(tile, req);
}

void ImfAnchor_File::askFinerLevel(ImfTile& tile) {
  const IrsRasSpec spec = tile.rasSpec();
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
  if (failure() || refs() < -1) return;
  if (IgcSmartPointer<ImfFile_TileToDisk> spill = tileToDisk(); spills(spill.get(), tile->addr().scale)) {
    const IgcXY t = spill->tileSize();
    if (tile->addr().width > t.x && tile->addr().height >= t.y && !savedState()) cutIntoSpillTiles(*tile, *spill);
  }
  if (!(tile->addr().scale < 1.0)) return;
  IgcSmartPointer<ImfFileSecondary> s = secondary();
  if (!s || s->isTracked()) return;
  IgcSmartPointer<ImfFile> f = file();
  if (f && !f->hasLevel(tile->addr().scale)) s->storeTile(*tile);
}

namespace {

// The pixels a cell's tile gets from its finished strip, delivered as its
// result: the holder keeps the tile until the result is accepted, so that
// the tile is not dropped as empty meanwhile.
class ImfCutCell : public ImfTile_ResultHolder {
 public:
  ImfCutCell(const IrsRas& raster, ImfTile* tile) noexcept : ImfTile_ResultHolder(raster), tile_(tile) {}

 private:
  IgcSmartPointer<ImfTile> tile_;
};

}  // namespace

void ImfAnchor_File::cutIntoSpillTiles(ImfTile& strip, const ImfFile_TileToDisk& spill) {
  const IrsRas pixels = strip.getRaster();
  if (!pixels.buffer()) return;
  const IgcRect from = pixels.rect();
  const IgcXY t = spill.tileSize();
  const ImfTileAddr& a = strip.addr();
  // The cells of the spill grid that lie in the strip (as far as they lie
  // in the image), row by row and left to right.
  for (int32_t cy = from.y0 / t.y; int64_t{cy} * t.y < from.y1; ++cy) {
    for (int32_t cx = from.x0 / t.x; int64_t{cx} * t.x < from.x1; ++cx) {
      const ImfTileAddr cell(a.scale, cx, cy, t.x, t.y, this, a.pixelType(), a.encoding());
      const IgcRect r = cell.rect(*this);
      if (r.isEmpty() || !(from.contains(r))) continue;
      if (spill.holds(cell)) continue;
      // The cell's tile, held while it gets the pixels when it has none.
      IgcSmartPointer<ImfTile> held = cell.tile();
      if (!held || held->hasRaster()) continue;
      IrsRas copy = IrsCreateRas(IrsRasSpec(pixels.pixelType(), r, a.scale), pixels.hasAlpha(), false,
                                 ImfTile::rasterAllocator());
      copy.copy(IrsRasConst(pixels, r));
      IgcSmartPointer<IgcWorkResultHolder> cut(new ImfCutCell(copy, held.get()));
      held->deliverResult(cut.get());
    }
  }
}

void ImfAnchor_File::tileDiscarded(ImfTile* tile) {
  const ImfTileAddr& a = tile->addr();
  if (IgcSmartPointer<ImfFile_TileToDisk> spill = tileToDisk();
      spills(spill.get(), a.scale) && IgcXY(a.width, a.height) == spill->tileSize()) {
    // Written by an asynchronous request; a tile that cannot be spilled is
    // computed again when needed.
    try {
      IgcSmartPointer<IgcIoRequest> request(new IgcFileRequest);
      spill->write(a, tile->getRaster(), request.get());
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
  if (runningSave())
    throw new ImfFileEx_RenameWhileWritePending(IgcNewWhere("ImfAnchor_File.cpp", 657));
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

int ImfAnchor_File::reducedReadLevel(ImfTnInfo* info) const {
  IgcMutexLock hold(tnMutex());
  IgcSmartPointer<ImfFile> f = file();
  return f ? f->thumbnailInfo(info) : 0;
}

bool ImfAnchor_File::saveState(ImfTnInfo* info) {
  IgcMutexLock hold(tnMutex());
  if (!tn_ || !tn_->lockedHoldsPixels()) return false;
  const IgcXY size = tn_->raster().rect().size();
  info->width = size.x;
  info->height = size.y;
  info->anchor = this;
  return true;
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
  IgcSmartPointer<ImfFile_SaveRoot> save;
  IgcSmartPointer<ImfImageState> state;
  {
    IgcMutexLock hold(fileLock_);
    save = std::move(runningSave_);
    state = std::move(savedRef_);
    drop = std::move(fileRef_);
  }
  // A save into a dying anchor ends as cancelled: nothing it wrote is kept.
  if (save) save->cancel();
  save.release();
  state.release();
  dropTn.release();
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

// ---- saving ----

namespace {

std::atomic<ImfAnchor_File::FreeSpaceHook> gFreeSpaceHook{nullptr};

// The bytes free for the caller on the volume of the path's folder.
uint64_t freeSpaceBytes(const char* path) {
  if (ImfAnchor_File::FreeSpaceHook hook = gFreeSpaceHook.load(std::memory_order_acquire)) return hook(path);
  return IgcFileFreeSpaceBytes(IgcPathName(path));
}

// The n-th name tried for the second name of path: the whole seconds of the
// engine's timer first, then its nanoseconds plus 10 x (101 - n).
std::string asideName(const char* path, int n, int64_t seconds, int64_t nanoseconds) {
  const uint64_t number = n == 1 ? uint64_t(seconds) : uint64_t(nanoseconds + 10 * (101 - std::min(n, 100)));
  char buf[32];
  std::snprintf(buf, sizeof buf, "-%ud", unsigned(number));
  return std::string(path) + buf;
}

}  // namespace

void ImfAnchor_File::keepOpen(ImfFile& f) {
  // A closed file checks at its next open that nobody changed it; a new
  // name changes its status time. One byte read opens it first.
  if (IgcSmartPointer<IgcFileRaw> raw = f.rawFile())
    if (raw->size() > 0) {
      char byte = 0;
      raw->read(&byte, 1, 0);
    }
}

void ImfAnchor_File::setFreeSpaceHookForTest(FreeSpaceHook hook) noexcept {
  gFreeSpaceHook.store(hook, std::memory_order_release);
}

double ImfAnchor_File::saveNeedKB(const ImfImageState& state) const {
  IgcSmartPointer<ImfFile> f = file();
  if (!f) return 0.0;
  const IgcXY d = state.props().dim();
  const int b = (f->pixelType().bitsPerPixel() + 7) / 8;
  double need = double(b) * double(d.y) * double(d.x) / 1024.0;
  if (f->hasLevel(0.5)) need *= 1.3333;
  if (f->formatCode() == IgcFf_Types::kJpeg) need *= 0.2;
  return need;
}

std::string ImfAnchor_File::reserveAside(const IgcPathName& path, bool link) {
  int64_t ticks = 0;
  IgcQueryCounter(ticks);
  ticks -= IgcTimer::originTicks();
  const int64_t perSecond = IgcTimer::ticksPerSecond();
  const int64_t seconds = ticks / perSecond;
  const int64_t nanos = int64_t(double(ticks % perSecond) * 1e9 / double(perSecond));
  for (int n = 1;; ++n) {
    IgcPathName aside;
    aside.setFull(asideName(path.text(), n, seconds, nanos).c_str());
    const std::string name = aside.text();
    try {
      if (link)
        IgcFileLink(path, aside);
      else if (aside.exists())
        throw new IgcIoEx_RenameFailure(path.text(), aside.text(), IgcNewWhere("ImfAnchor_File", __LINE__));
      // The names the save derives from it must be free too: a finished
      // save's previous file may still be open under "<aside>o".
      bool held = false;
      if (!IgcPathName((name + "o").c_str()).exists() && !IgcPathName((name + "n").c_str()).exists()) {
        try {
          held = ImfFileSaveHoldName(aside.text());
        } catch (...) {
          if (link) IgcFileDelete(aside);
          throw;
        }
      }
      if (held) return name;
      if (link) IgcFileDelete(aside);
      if (n > 100)
        throw new IgcIoEx_RenameFailure(path.text(), aside.text(), IgcNewWhere("ImfAnchor_File", __LINE__));
    } catch (IgcException* e) {
      if (n > 100) throw;
      IgcExceptionPtr drop(e);
    }
  }
}

IgcSmartPointer<ImfAnchor_File> ImfAnchor_File::save(ImfImageState* state, IgcPriRank priority,
                                                     IgcReceiver* receiver) {
  {
    IgcMutexLock hold(fileLock_);
    if (runningSave_) throw new ImfEx_SaveInProgress(IgcNewWhere("ImfAnchor_File", __LINE__));
  }
  IgcSmartPointer<ImfFile> old = file();
  if (!old) throw new ImfEx_TileUnavailable(IgcNewWhere("ImfAnchor_File", __LINE__));
  const IgcPathName path(old->path());
  // In 64 bits: a free space past 4 TiB is not a small one.
  const double freeKB = double(freeSpaceBytes(path.text()) / 1024);
  if (saveNeedKB(*state) > freeKB) throw new ImfFileEx_InsufficientDisk(IgcNewWhere("ImfAnchor_File", __LINE__));
  const int format = old->formatCode();

  IgcSmartPointer<IgcBag> options = IgcBag::create(old->props());
  options->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), state->props().dim()));
  options->put(new IgcBagItem_IgcString(IgcKey_EpsCreator::id(), IgcString("Zemtor, Inc.")));
  options->put(new IgcBagItem_bool(IgcKey_ImageDoAlpha::id(),
                                   IgcBagValueOr<bool>(old->props(), IgcKey_ImageHasAlpha::id(), false)));

  // The second name: the original stays at its path until the new file
  // replaces it, and the old file is read under the second name meanwhile.
  keepOpen(*old);
  const IgcPathName asidePath(reserveAside(path, true).c_str());
  const std::string aside = asidePath.text();
  old->retarget(asidePath.text());
  // Undone when the save does not start: the old file gets its name back
  // and the second name goes.
  auto undoAside = [&] {
    try {
      old->retarget(path.text());
      IgcFileDelete(asidePath);
    } catch (IgcException* e) {
      IgcPostException(e);
    }
    ImfFileSaveDropName(asidePath.text());
  };

  options->setLocked();
  // The new file is written under a name of its own beside the original.
  const std::string written = aside + "n";
  IgcSmartPointer<ImfFile> made;
  try {
    made = ImfFileCreate(format, options.get(), written.c_str());
  } catch (IgcException*) {
    if (IgcPathName(written.c_str()).exists()) {
      try {
        IgcFileDelete(IgcPathName(written.c_str()));
      } catch (IgcException* e) {
        IgcPostException(e);
      }
    }
    undoAside();
    throw;
  }
  try {
    return startSaveInto(made.get(), state, receiver, priority, path.text(), old.get(), asidePath.text());
  } catch (IgcException*) {
    try {
      made->close();
      made->deleteFile();
    } catch (IgcException* e) {
      IgcPostException(e);
    }
    undoAside();
    throw;
  }
}

IgcSmartPointer<ImfAnchor_File> ImfAnchor_File::startSaveInto(ImfFile* file, ImfImageState* state,
                                                              IgcReceiver* receiver, IgcPriRank priority,
                                                              const char* finalPath, ImfFile* previous,
                                                              const char* asideName) {
  IgcSmartPointer<ImfAnchor_File> anchor(new ImfAnchor_File(file, previous));
  if (finalPath) anchor->finalPath_.set(finalPath);
  if (previous) anchor->previousPath_.set(finalPath);
  if (asideName) anchor->asideName_.set(asideName);
  if (receiver) anchor->attach(receiver);
  anchor->freeze();
  anchor->startSave(state, priority);
  return anchor;
}

void ImfAnchor_File::startSave(ImfImageState* state, IgcPriRank priority) {
  IgcSmartPointer<ImfFile> f = file();
  if (!f) throw new ImfEx_TileUnavailable(IgcNewWhere("ImfAnchor_File", __LINE__));
  {
    IgcMutexLock hold(fileLock_);
    savedRef_ = state;
    saved_ = state;
  }
  IgcSmartPointer<ImfFile_SaveRoot> root(new ImfFile_SaveRoot(this, f.get()));
  {
    IgcMutexLock hold(fileLock_);
    runningSave_ = root;
  }
  root->setIntrinsicRank(priority);
}

IgcSmartPointer<ImfFile_SaveRoot> ImfAnchor_File::runningSave() const {
  IgcMutexLock hold(fileLock_);
  return runningSave_;
}

IgcSmartPointer<ImfImageState> ImfAnchor_File::savedState() const {
  IgcMutexLock hold(fileLock_);
  return IgcSmartPointer<ImfImageState>(saved_.get());
}

IgcSmartPointer<ImfImageState> ImfAnchor_File::cancelSave() {
  IgcSmartPointer<ImfImageState> state;
  IgcSmartPointer<ImfFile_SaveRoot> root;
  {
    IgcMutexLock hold(fileLock_);
    state = IgcSmartPointer<ImfImageState>(saved_.get());
    root = runningSave_;
  }
  if (root) root->cancel();
  return state;
}

void ImfAnchor_File::saveCompleted(IgcException* exception) {
  IgcExceptionPtr error(exception);
  IgcSmartPointer<ImfFile_SaveRoot> root;
  IgcSmartPointer<ImfImageState> state;  // let go at the end: it holds the previous file
  {
    IgcMutexLock hold(fileLock_);
    root = std::move(runningSave_);
    state = std::move(savedRef_);
  }
  IgcSmartPointer<ImfFile> f(file_.get());
  IgcSmartPointer<ImfFile> previous(previous_.get());
  auto keep = [&error](IgcException* e) {
    if (!error)
      error = e;
    else
      IgcExceptionPtr drop(e);
  };
  if (!f && !error) error = new ImfEx_SaveCancelled(IgcNewWhere("ImfFileSave.cpp", 535));
  if (f) {
    if (!error) {
      try {
        f->commit();
      } catch (IgcException* e) {
        keep(e);
      }
    }
    // The complete file takes the name it was written for in one step.
    if (!error && !finalPath_.isEmpty() && !(IgcPathName(f->path()) == finalPath_)) {
      try {
        // The previous file's second name first becomes one that only a
        // finished save uses ("<path>-<n>do"): from the moment the new file
        // has the path, whatever is left beside it is known to be spare.
        if (previous) {
          keepOpen(*previous);
          const IgcPathName aside(previous->path());
          const IgcPathName spare((std::string(aside.text()) + "o").c_str());
          IgcFileRename(aside, spare);
          previous->retarget(spare.text());
        }
        IgcFileReplace(IgcPathName(f->path()), finalPath_);
        f->retarget(finalPath_.text());
      } catch (IgcException* e) {
        keep(e);
      }
    }
    // Closed after the renames: the file opens again by its new name and
    // finds it as it left it.
    try {
      f->close();
    } catch (IgcException* e) {
      keep(e);
    }
  }
  bool keepName = false;
  if (error) {
    error->adoptOrAddRef();
    recordFailure(error.get());
    // Nothing the save made is left; the previous file keeps its own name.
    if (f && !finalPath_.isEmpty()) {
      try {
        f->deleteFile();
      } catch (IgcException* e) {
        IgcPostException(e);
      }
    }
    if (previous && !previousPath_.isEmpty()) {
      const IgcPathName aside(previous->path());
      try {
        previous->retarget(previousPath_.text());
        IgcFileDelete(aside);
      } catch (IgcException* e) {
        IgcPostException(e);
      }
    }
  } else if (previous) {
    // The previous file goes with its last user: a reader that still has it
    // open keeps its pixels.
    // Its name stays reserved until then, so that opening the path meanwhile
    // does not take it for a leftover.
    try {
      previous->close();
      if (IgcSmartPointer<IgcFileRaw> raw = previous->rawFile()) {
        raw->setDeleteOnClose(true);
        keepName = true;
      } else {
        previous->deleteFile();
      }
    } catch (IgcException* e) {
      IgcExceptionPtr drop(e);
    }
    previous_ = nullptr;
  }
  if (!asideName_.isEmpty() && !keepName) ImfFileSaveDropName(asideName_.text());
  saveSemaphore_.release();
  ImfMsg_SaveDone done(this, error.get());
  const bool heard = send(&done);
  if (!heard && error) {
    if (dynamic_cast<ImfEx_SaveCancelled*>(error.get()))
      IgcPostWarning(error.get());
    else
      IgcPostException(error.get());
  }
}
