/*
 * Keeps the reduced levels of an image in a TIFF of their own, so that tiles below full resolution
 * can be stored once and read back. The constructor checks a raw file that has content, or lays
 * out a new pyramid in an empty one; storeTile then adds tiles and readTile fetches them under a
 * shared/exclusive lock per file. Files whose raw file reports wasCreated also enter one
 * process-wide list, ordered by last use, with count and bytes under one mutex. Passing either
 * limit evicts the list's last entry through its anchor, after that mutex is released.
 */
#include "ImfFile/ImfFileSecondary.h"

#include "Igc/IgcKeys.h"
#include "Igc/IgcPow2.h"
#include "IgcFf/IgcTiff/IgcTiff.h"
#include "ImfCore/ImfException.h"
#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTileAddr.h"
#include "ImfCore/ImfTileSettings.h"
#include "ImfFile/ImfAnchor_File.h"
#include "ImfFile/ImfFileException.h"
#include "Irs/IrsBagItems.h"

namespace {

using SecondaryList = IgcDqNodeRoot__<ImfFileSecondary, ImfFileSecondary_d_cmp, ImfFileSecondary_d>;

// The tracked files, most recently used first, with their count and bytes.
struct Tracked {
  IgcMutex lock{"ImfFileSecondary::Lock_"};
  SecondaryList list;
  int count = 0;
  int64_t bytes = 0;
};

Tracked& tracked() {
  // Never destroyed: a secondary file may go during exit.
  static Tracked* t = new Tracked;
  return *t;
}

// The options of the caller's bag that the new file takes over.
void copyOption(const IgcBag* from, IgcBag* to, int key) {
  if (!from) return;
  if (IgcBagItem_* item = from->find(key)) to->put(item->clone());
}

}  // namespace

ImfFileSecondary::ImfFileSecondary(ImfAnchor_File* anchor, IgcFileRaw* raw, const IgcBag* options) {
  IgcSmartPointer<ImfFile> af = anchor->file();
  if (!af) throw new ImfEx_TileUnavailable(IgcNewWhere("ImfFileSecondary", __LINE__));
  source_ = af->pixelType();
  if (raw->size() != 0) {
    if (!IgcTiff::isTiff(raw)) throw new ImfFileEx_UnsupportedFormatSecondary(IgcNewWhere("ImfFileSecondary", 57));
    file_ = IgcSmartPointer<ImfFileTiff>(new ImfFileTiff(raw, nullptr, false));
    // A file without this property counts as exponent 0 and is refused like one that starts at
    // full resolution; a lowest exponent of -3 would pass.
    const int lowest = IgcBagValueOr<IgcPow2>(file_->props(), IgcKey_TiffMinScale::id(), IgcPow2(0)).exponent();
    if (lowest >= 0 || file_->pixelType().colorGroup() != source_.colorGroup())
      throw new ImfFileEx_InvalidSecondaryFile(IgcNewWhere("ImfFileSecondary", 133));
  } else {
    // Level -1 down, in the full resolution's read unit; the codec maps the
    // pixel type to what it stores (and JPEG's to 8 bits a sample).
    const IgcXY full = af->rectAtScale(1.0).size();
    IgcSmartPointer<IgcBag> bag = IgcBag::create();
    bag->setLocked();
    // Halves are rounded up so that an odd last row or column keeps a pixel: 1001 x 700 becomes
    // 501 x 350.
    bag->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY((full.x + 1) / 2, (full.y + 1) / 2)));
    bag->put(new IgcBagItem_bool(IgcKey_ImageDoAlpha::id(), af->hasAlpha()));
    bag->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), source_));
    bag->put(new IgcBagItem_bool(IgcKey_TiffPreallocate::id(), false));
    bag->put(new IgcBagItem_IgcXY(IgcKey_TiffTileDim::id(), af->tileDim(1.0)));
    // Level 0 counts as one of kPyramidLevels, hence the 1: with 8 levels the exponents would run
    // from -1 to -7.
    bag->put(new IgcBagItem_IgcPow2(IgcKey_TiffMinScale::id(), IgcPow2(1 - ImfTileSettings::kPyramidLevels)));
    bag->put(new IgcBagItem_IgcPow2(IgcKey_TiffMaxScale::id(), IgcPow2(-1)));
    // A key missing from the caller's bag is skipped, so the tile size put above then stands.
    for (int key : {IgcKey_TiffCompression::id(), IgcKey_TiffJpegQuality::id(), IgcKey_PaletteIsCreated::id(),
                    IgcKey_TiffTileDim::id()})
      copyOption(options, bag.get(), key);
    file_ = ImfFileTiff::create(raw, bag.get());
  }
  stored_ = file_->pixelType();
  tracked_ = raw->wasCreated();
  anchor_ = anchor;
  if (!tracked_) return;
  bool over;
  {
    Tracked& t = tracked();
    IgcMutexLock hold(t.lock);
    t.list.prepend(this);
    // Remembers this file's own share of the total, so that removal subtracts exactly what was
    // added; touch raises both together.
    listedBytes_ = raw->size();
    ++t.count;
    t.bytes += listedBytes_;
    over = t.count > kMaxFiles || t.bytes > kMaxBytes;
  }
  // dropOne locks the list itself, so it is called outside the block. Passing this keeps a lone
  // new file from evicting itself.
  if (over) dropOne(this);
}

ImfFileSecondary::~ImfFileSecondary() {
  if (tracked_) {
    Tracked& t = tracked();
    IgcMutexLock hold(t.lock);
    // An evicted file was unlinked and subtracted by dropOne already; without this test it would
    // be counted off twice.
    if (isLinked()) {
      unlink();
      --t.count;
      t.bytes -= listedBytes_;
    }
  }
  anchor_.release();
  file_.release();
}

int ImfFileSecondary::trackedCount() noexcept {
  Tracked& t = tracked();
  IgcMutexLock hold(t.lock);
  return t.count;
}

int64_t ImfFileSecondary::trackedBytes() noexcept {
  Tracked& t = tracked();
  IgcMutexLock hold(t.lock);
  return t.bytes;
}

// The caller holds dataLock_, shared or exclusive. The address must carry the source's pixel type,
// not the stored one, which the codec may have changed.
bool ImfFileSecondary::holdsLocked(const ImfTileAddr& addr) const {
  return addr.pixelType() == source_.id() &&
         file_->codec().hasTileAt(IgcXY(addr.x, addr.y), ImfFile::levelOf(addr.scale));
}

// The answer may be out of date once the lock is gone, which is why readTile tests again under its
// own hold.
bool ImfFileSecondary::holds(const ImfTileAddr& addr) {
  IgcEventRWLockHold hold(dataLock_, IgcEventRWLockHold::Shared);
  return holdsLocked(addr);
}

// Test and read share one lock hold. The touch follows after its release, so dataLock_ is not held
// while the list mutex is taken.
bool ImfFileSecondary::readTile(ImfTile& tile) {
  {
    IgcEventRWLockHold hold(dataLock_, IgcEventRWLockHold::Shared);
    if (!holdsLocked(tile.addr())) return false;
    file_->readTileSynchronously(tile);
  }
  touch(0);
  return true;
}

// Storing is optional: an unsuitable tile is passed over without a word, and a failure is
// swallowed after evicting the least recently used file, unless that is this one.
void ImfFileSecondary::storeTile(ImfTile& tile) noexcept {
  try {
    const ImfTileAddr& a = tile.addr();
    if (a.pixelType() != source_.id() || !(a.scale < 1.0) || !tile.hasRaster()) return;
    // The tile has to match a whole unit of its level, since the codec writes it as one.
    if (!file_->hasLevel(a.scale) || file_->tileDim(a.scale) != IgcXY(a.width, a.height)) return;
    IgcSmartPointer<IgcFileRaw> raw = file_->rawFile();
    if (!raw || !raw->isWritable()) return;
    int64_t grown;
    {
      // The unit's bytes, its count and its offset are all in place before
      // any reader looks at the unit again.
      IgcEventRWLockHold hold(dataLock_, IgcEventRWLockHold::Exclusive);
      // Two threads may bring the same tile; the second finds it here once it gets the exclusive
      // lock and writes nothing.
      if (holdsLocked(a)) return;
      const int64_t before = raw->size();
      file_->codec().writeRect(tile.getRaster());
      grown = raw->size() - before;
    }
    touch(grown);
  } catch (IgcException* e) {
    IgcExceptionPtr drop(e);
    dropOne(this);
  } catch (...) {
    dropOne(this);
  }
}

void ImfFileSecondary::touch(int64_t delta) noexcept {
  if (!tracked_) return;
  bool over;
  {
    Tracked& t = tracked();
    IgcMutexLock hold(t.lock);
    // A file evicted in the meantime must not be listed again, as its count and bytes are already
    // taken off.
    if (!isLinked()) return;
    unlink();
    t.list.prepend(this);
    listedBytes_ += delta;
    t.bytes += delta;
    over = t.bytes > kMaxBytes;
  }
  if (over) dropOne(this);
}

// Null equals no listed file, so the last entry is taken even when it is the sole one.
void ImfFileSecondary::dropAll() noexcept {
  // Each step unlinks one file.
  while (trackedCount() > 0) dropOne(nullptr);
}

// Unlinking and both totals change under one lock hold. The anchor is told afterwards, which
// leaves the mutex free for ~ImfFileSecondary, and the victim is passed on as a pointer without
// being dereferenced here.
void ImfFileSecondary::dropOne(const ImfFileSecondary* onBehalf) noexcept {
  IgcSmartPointer<ImfAnchor_File> anchor;
  const ImfFileSecondary* victim;
  {
    Tracked& t = tracked();
    IgcMutexLock hold(t.lock);
    victim = t.list.last();
    if (!victim || victim == onBehalf) return;
    auto* v = const_cast<ImfFileSecondary*>(victim);
    v->unlink();
    --t.count;
    t.bytes -= v->listedBytes_;
    // Listed, the file is not destroyed yet, nor is its anchor's memory.
    anchor = IgcSmartPointer<ImfAnchor_File>(v->anchor_.get());
  }
  if (anchor) anchor->cancelSecondary(victim);
}
