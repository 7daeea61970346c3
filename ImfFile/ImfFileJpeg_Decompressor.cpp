/*
 * Holds the decoder state that one JPEG strip leaves behind, as a work node that supplies the tile
 * of the next strip. On its first run doWork() asks for the strip's own tile, and on the second it
 * takes the state from that tile. Each change goes through setState(), which keeps the byte total
 * shared by all nodes in step.
 */
#include "ImfFile/ImfFileJpeg_Decompressor.h"

#include <utility>

#include "Igc/IgcExceptionQueue.h"
#include "ImfCore/ImageStateImp__.h"
#include "ImfCore/ImfTile.h"
#include "ImfFile/ImfTile_Jpeg.h"

std::atomic<int64_t> ImfFileJpeg_Decompressor::cachedBytes_{0};

namespace {

ImfTileAddr stripAddr(const ImfTileAddr& asking, int32_t index) {
  ImfTileAddr a = asking;
  a.x = 0;
  a.y = index;
  return a;
}

}  // namespace

ImfFileJpeg_Decompressor::ImfFileJpeg_Decompressor(const ImfTileAddr& asking, int32_t stripIndex, bool pinned)
    : addr_(stripAddr(asking, stripIndex)), stripIndex_(stripIndex), pinned_(pinned) {}

ImfFileJpeg_Decompressor::~ImfFileJpeg_Decompressor() { setState({}, 0); }

IgcSmartPointer<JpegDecompressor__> ImfFileJpeg_Decompressor::state() const {
  IgcMutexLock hold(lock_);
  return state_;
}

void ImfFileJpeg_Decompressor::setState(IgcSmartPointer<JpegDecompressor__> state, int64_t counted) {
  // Declared before the lock, so the old state is destroyed after the lock is given up.
  IgcSmartPointer<JpegDecompressor__> old;
  IgcMutexLock hold(lock_);
  // Adds the difference only: going from 500 to 800 bytes adds 300, and the destructor's 0 takes
  // the 800 out again.
  cachedBytes_.fetch_add(counted - counted_, std::memory_order_acq_rel);
  counted_ = counted;
  old = std::move(state_);
  state_ = std::move(state);
}

bool ImfFileJpeg_Decompressor::isPurgeable() const {
  IgcMutexLock hold(lock_);
  return state_ && !pinned_;
}

void ImfFileJpeg_Decompressor::cleanup() {
  if (!pinned_) setState({}, 0);
}

void ImfFileJpeg_Decompressor::failed(IgcException* e) {
  if (e) IgcPostException(e);
}

void* ImfFileJpeg_Decompressor::doWork(SupplierIter first, SupplierIter end) {
  if (first == end) {
    ImfImageState* s = addr_.state();
    // Ending without a supplier leaves the node without a state, which readTileDirect() reports as
    // an unavailable tile.
    if (!s || addr_.stateIsDead()) return nullptr;
    IgcSmartPointer<ImfTile> tile = s->imp()->getTile(addr_);
    if (!tile) return nullptr;
    SupplierList list;
    list.append(new IgcWorkSupplierNode(tile.get()));
    addSuppliers(list);
    return nullptr;
  }
  auto* tile = dynamic_cast<ImfTile_Jpeg*>(static_cast<IgcWorkNode*>(first->supplier()));
  if (!tile || tile->isDying()) return nullptr;
  IgcSmartPointer<JpegDecompressor__> st = tile->decoderState();
  // Pinned states count as 0 bytes, since cleanup() cannot free them.
  const int64_t bytes = st && !pinned_ ? int64_t(st->memorySize()) : 0;
  setState(std::move(st), bytes);
  return nullptr;
}
