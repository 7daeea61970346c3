#include "ImfFile/ImfFile_SaveRoot.h"

#include <cmath>

#include "Igc/IgcKeys.h"
#include "ImfCore/ImfException.h"
#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTileAddr.h"
#include "ImfCore/ImfTileSettings.h"
#include "ImfFile/ImfAnchor_File.h"
#include "ImfFile/ImfFile.h"
#include "ImfFile/ImfFileException.h"
#include "ImfFile/ImfMsg_Save.h"

std::atomic<bool> ImfFile_SaveRoot::asyncWrites_{false};

namespace {

// The failure recorded by the anchor, the tile's state or any state of the
// chain being saved, or null.
IgcException* chainFailure(const ImfAnchor_File& anchor, const ImfTile& tile) {
  if (IgcException* e = anchor.failure()) return e;
  if (ImfImageState* s = tile.state(); s && s->failure()) return s->failure();
  for (IgcSmartPointer<ImfImageState> s = anchor.savedState(); s; s = IgcSmartPointer<ImfImageState>(s->predecessor()))
    if (IgcException* e = s->failure()) return e;
  return nullptr;
}

}  // namespace

ImfFile_SaveRoot::ImfFile_SaveRoot(ImfAnchor_File* anchor, ImfFile* file) : anchor_(anchor), file_(file) {
  // Halving a power of two is exact in a double, so the loop does reach this value: with 4 levels
  // it visits 1, 0.5, 0.25 and 0.125.
  const double last = std::ldexp(1.0, 1 - ImfTileSettings::kPyramidLevels);
  for (double scale = 1.0; scale >= last; scale /= 2.0) {
    if (!file->savesLevel(scale)) continue;
    const IgcXY tile = anchor->tileDim(scale);
    const IgcXY dim = anchor->props().dimAtScale(scale);
    // Skips empty levels, and keeps a zero tile size out of the divisions below.
    if (tile.x <= 0 || tile.y <= 0 || dim.x <= 0 || dim.y <= 0) continue;
    // Rounded up so that a partial last tile gets a cell: 1000 pixels in tiles of 256 give 1255 /
    // 256 = 4. The sum is 64-bit so that it cannot overflow.
    const IgcRect cells(0, 0, int32_t((int64_t{dim.x} + tile.x - 1) / tile.x),
                        int32_t((int64_t{dim.y} + tile.y - 1) / tile.y));
    IgcMutexLock hold(setsLock_);
    todo_.addArea(IgcRectArea(cells), scale, tile);
  }
  const ImfTileAddrSpatialOrder order = anchor->props().order();
  IgcMutexLock hold(setsLock_);
  // Batches are taken from this list, so its order is the order in which tiles are requested.
  todo_.list().sortWith(todo_.count(), [&order](const ImfTAS_HL_Node& a, const ImfTAS_HL_Node& b) {
    return order.less(a, b);
  });
  for (const ImfTAS_HL_Node& n : todo_.list()) total_ += double(n.width) * double(n.height);
}

ImfFile_SaveRoot::~ImfFile_SaveRoot() = default;

void* ImfFile_SaveRoot::doWork(SupplierIter first, SupplierIter end) {
  // Both are held for the whole run; if either is already gone, the save ends as cancelled.
  IgcSmartPointer<ImfAnchor_File> anchor(anchor_.get());
  IgcSmartPointer<ImfFile> file(file_.get());
  if (!anchor || !file) throw new ImfEx_SaveCancelled(IgcNewWhere("ImfFileSave.cpp", 535));

  // 1-2. The next batch, when no run is queued: its tiles become the
  // node's suppliers, computed by the workers in list order.
  ImfTileAddrSet batch;
  {
    IgcMutexLock hold(setsLock_);
    file->nextSaveBatch(batch, todo_.list(), runsRemaining());
  }
  if (batch.count() > 0) {
    SupplierList list;
    const uint8_t type = uint8_t(anchor->pixelType().id());
    for (const ImfTAS_HL_Node& n : batch.list()) {
      ImfTileAddr a(n, anchor.get(), type, anchor->storedLevel(n.scale));
      // An address that yields no tile adds no supplier but still enters requested_ below, where
      // it stays and makes finish report a failure.
      if (IgcSmartPointer<ImfTile> t = a.tile()) list.append(new IgcWorkSupplierNode(t.get()));
    }
    {
      IgcMutexLock hold(setsLock_);
      // Counted before the loop empties the batch.
      outstanding_ += batch.count();
      while (ImfTAS_HL_Node* n = batch.list().first()) {
        // The key is copied first, since the node is deleted before the lookup.
        const ImfTAS_HL_Key key(*n);
        delete n;
        if (!requested_.contains(key)) requested_.add(key);
      }
    }
    // Comes after the addresses are in requested_, because tileWritten looks there for each
    // delivered tile. setsLock_ is free again by now.
    addSuppliersInOrder(list);
  }

  // 3. The delivered tiles are written.
  double step = 0.0;
  for (SupplierIter it = first; it != end; ++it) {
    auto* tile = dynamic_cast<ImfTile*>(ImfRasSupplier::of(*it));
    if (!tile) continue;
    // Held from the test of finished_ through the write, so a cancel from another thread waits for
    // the current tile and no later tile is written after it.
    IgcMutexLock hold(finishLock_);
    if (finished_) return nullptr;
    // A tile of a failed state, or made from one, is a colour fill, never
    // the image: the save fails with the state's failure.
    if (IgcException* e = chainFailure(*anchor, *tile))
      throw new ImfEx_TileUnavailable(IgcNewWhere("ImfFile_SaveRoot", __LINE__), e);
    const ImfTileAddr& a = tile->addr();
    step += double(a.width) * double(a.height);
    if (asyncWrites()) {
      file->writeTileAsync(*tile, *this);
      return this;
    }
    file->writeTile(*tile);
    tileWritten(a);
  }

  // 4. Progress.
  double total, written;
  {
    // The sums are copied under the lock, and the message goes out without it.
    IgcMutexLock hold(progressLock_);
    written_ += step;
    written = written_;
    total = total_;
  }
  // A run that only requested tiles sends no message.
  if (written != 0.0 && step != 0.0) {
    ImfMsg_SaveProgress progress(anchor.get(), total, step, written);
    anchor->send(&progress);
  }
  return nullptr;
}

// Deleting the node takes the address out of requested_. An address not found there changes
// nothing, so outstanding_ drops once for each entry.
void ImfFile_SaveRoot::tileWritten(const ImfTileAddrSpatial& addr) {
  IgcMutexLock hold(setsLock_);
  if (ImfTAS_HL_Node* n = requested_.contains(ImfTAS_HL_Key(addr))) {
    delete n;
    --outstanding_;
  }
}

// Ends the run that doWork left open by returning this. The address goes first: otherwise the node
// could finish with it still in requested_, and a complete save would be reported as failed.
void ImfFile_SaveRoot::tileWrittenAsync(const ImfTileAddrSpatial& addr) {
  tileWritten(addr);
  postRunCompleted();
}

// Also true for an address that was never on the list, since it looks only for pending entries.
bool ImfFile_SaveRoot::isWritten(const ImfTileAddrSpatial& addr) const {
  const ImfTAS_HL_Key key(addr);
  IgcMutexLock hold(setsLock_);
  return !todo_.contains(key) && !requested_.contains(key);
}

bool ImfFile_SaveRoot::awaits(const ImfTileAddrSpatial& addr) const {
  const ImfTAS_HL_Key key(addr);
  IgcMutexLock hold(setsLock_);
  return requested_.contains(key) != nullptr;
}

void ImfFile_SaveRoot::failed(IgcException* e) { finish(e, true); }

void ImfFile_SaveRoot::onDone() { finish(nullptr, false); }

void ImfFile_SaveRoot::cancel() {
  IgcExceptionPtr e(new ImfEx_SaveCancelled(IgcNewWhere("ImfFileSave.cpp", 535)));
  finish(e.get(), true);
}

// The first call decides the outcome and later ones return at once. Failure and cancel also stop
// the node and drop its suppliers; onDone needs neither.
void ImfFile_SaveRoot::finish(IgcException* e, bool stop) {
  IgcMutexLock hold(finishLock_);
  if (finished_) return;
  finished_ = true;
  if (stop) {
    markDone();
    postDropSuppliers();
  }
  IgcSmartPointer<ImfAnchor_File> anchor(anchor_.get());
  ImfAnchor_File* target = anchor ? anchor.get() : anchor_.get();
  // A save that ends with work still to do did not write the whole image.
  IgcExceptionPtr end(e);
  // An end without an exception still has to prove itself: any address left turns it into a
  // failure, so saveCompleted gets null just for a save with both sets empty.
  if (!end) {
    IgcMutexLock sets(setsLock_);
    if (todo_.count() > 0 || requested_.count() > 0)
      end = new ImfEx_TileUnavailable(IgcNewWhere("ImfFile_SaveRoot", __LINE__));
  }
  if (target) target->saveCompleted(end.get());
}

double ImfFile_SaveRoot::totalPixels() const {
  IgcMutexLock hold(progressLock_);
  return total_;
}

double ImfFile_SaveRoot::writtenPixels() const {
  IgcMutexLock hold(progressLock_);
  return written_;
}

int ImfFile_SaveRoot::outstanding() const {
  IgcMutexLock hold(setsLock_);
  return outstanding_;
}

bool ImfFile_SaveRoot::isFinished() const {
  IgcMutexLock hold(finishLock_);
  return finished_;
}
