#include "ImfFile/ImfFileSaveCache.h"

#include <cstring>
#include <functional>
#include <vector>

#include "Igc/IgcExceptionQueue.h"
#include "IgcIo/IgcIoException.h"
#include "IgcIo/IgcIoRequest.h"
#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTileAddr.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsSwitch.h"

namespace {

// Whether the cache has a serialisation for the samples of the type:
// 8-bit, 16-bit and double samples of a type that is not indexed.
bool serialisable(IrsPixelType t) {
  switch (t.dataType()) {
    case IgcDtBit8Id:
    case IgcDtBit16Id:
    case IgcDtDoubleId:
      return !t.isIndexed();
    default:
      return false;
  }
}

// Packed samples of 1, 2 or 4 bits of a type that is not indexed: stored as
// the same family's 8-bit samples, which give them back exactly.
bool storedAsBytes(IrsPixelType t) {
  switch (t.dataType()) {
    case IgcDtBit1Id:
    case IgcDtBit2Id:
    case IgcDtBit4Id:
      return !t.isIndexed();
    default:
      return false;
  }
}

// The bytes of the w x h pixels of the type, rows one after another.
int64_t byteSize(IrsPixelType t, IgcXY size) {
  const int64_t sample = t.dataType() == IgcDtBit8Id ? 1 : t.dataType() == IgcDtBit16Id ? 2 : 8;
  return sample * t.numComponents() * int64_t{size.x > 0 ? size.x : 0} * int64_t{size.y > 0 ? size.y : 0};
}

// Runs f (first sample as bytes, pixel and row increments in samples, bytes
// a sample) on the whole colour plane of a raster of serialisable samples.
template <template <class> class Access, class F>
void withSamples(const IrsRasConst& view, F&& f) {
  IrsSwitchDataTypeNo124(view.pixelType().dataType(), [&](auto tag) {
    using T = typename IrsSampleKindOf<decltype(tag)::value>::type;
    Access<T> a;
    a.openWhole(view);
    f(reinterpret_cast<unsigned char*>(const_cast<T*>(a.ptr())), a.pixelInc(), a.rowInc(), int(sizeof(T)));
  });
}

// Copies the w x h pixels of pixel bytes each between a plane (increments in
// samples) and packed rows, row by row where the plane's pixels are packed.
void copyPlane(unsigned char* plane, int pixelInc, int rowInc, int sampleBytes, int64_t pixel, int w, int h,
               unsigned char* packed, bool toPacked) {
  const bool rowsPacked = int64_t{pixelInc} * sampleBytes == pixel;
  for (int y = 0; y < h; ++y) {
    unsigned char* row = plane + int64_t{y} * rowInc * sampleBytes;
    unsigned char* out = packed + int64_t{y} * w * pixel;
    if (rowsPacked) {
      toPacked ? std::memcpy(out, row, size_t(w * pixel)) : std::memcpy(row, out, size_t(w * pixel));
      continue;
    }
    for (int x = 0; x < w; ++x) {
      unsigned char* p = row + int64_t{x} * pixelInc * sampleBytes;
      toPacked ? std::memcpy(out + x * pixel, p, size_t(pixel)) : std::memcpy(p, out + x * pixel, size_t(pixel));
    }
  }
}

// Serialises the colour plane of a raster of serialisable samples into out
// (its byte size).
void serialise(const IrsRasConst& ras, unsigned char* out) {
  const IrsPixelType type = ras.pixelType();
  const IgcXY size = ras.rect().size();
  withSamples<IrsBufReadAccess>(ras, [&](unsigned char* p, int pixelInc, int rowInc, int sampleBytes) {
    copyPlane(p, pixelInc, rowInc, sampleBytes, int64_t{type.numComponents()} * sampleBytes, size.x, size.y, out,
              true);
  });
}

// The stored type of a raster: with one more component for its alpha plane.
IrsPixelType storedTypeOf(const IrsRasConst& raster, bool keepAlpha) {
  const IrsPixelType t = raster.pixelType();
  if (keepAlpha) return IrsPixelType(t.genericType(t.numComponents() + 1));
  return t;
}

}  // namespace

int ImfFile_Cache__Key::hash() const noexcept {
  size_t h = std::hash<double>()(scale);
  for (int32_t v : {x, y, width, height}) h = h * 1000003u ^ std::hash<int32_t>()(v);
  return int(h ^ (h >> 32));
}

ImfFileSaveCache::ImfFileSaveCache(bool withAlpha) : withAlpha_(withAlpha) {}

ImfFileSaveCache::~ImfFileSaveCache() { index_.removeAndDeleteAll(); }

ImfFile_Cache__Key ImfFileSaveCache::keyOf(const ImfTileAddr& a) noexcept {
  ImfFile_Cache__Key k;
  k.scale = a.scale;
  k.x = a.x;
  k.y = a.y;
  k.width = a.width;
  k.height = a.height;
  return k;
}

IgcSmartPointer<IgcFileRaw> ImfFileSaveCache::spillFile() const {
  IgcEventRWLockHold hold(lock_, IgcEventRWLockHold::Shared);
  return file_;
}

int ImfFileSaveCache::entryCount() const {
  IgcEventRWLockHold hold(lock_, IgcEventRWLockHold::Shared);
  return index_.count();
}

bool ImfFileSaveCache::lookup(const ImfTileAddr& addr, Found* found) const {
  IgcEventRWLockHold hold(lock_, IgcEventRWLockHold::Shared);
  const ImfFile_Cache__* e = index_.find(keyOf(addr));
  if (!e || e->pending) return false;
  if (found) *found = Found{e->offset, e->stored, e->tile};
  return true;
}

ImfFile_Cache__* ImfFileSaveCache::entryAtLocked(int64_t offset) const {
  auto it = byOffset_.find(offset);
  return it == byOffset_.end() ? nullptr : it->second;
}

void ImfFileSaveCache::dropLocked(ImfFile_Cache__* entry) {
  byOffset_.erase(entry->offset);
  index_.removeAndDelete(entry);
}

void ImfFileSaveCache::write(const ImfTileAddr& addr, const IrsRasConst& raster, IgcIoRequest* request) {
  // 1. The file, on first use. 2. Spilled already: the first entry stays.
  const ImfFile_Cache__Key key = keyOf(addr);
  {
    IgcEventRWLockHold hold(lock_, IgcEventRWLockHold::Shared);
    if (!file_) {
      // (The shared hold is given up first: check again.)
      hold.lockExclusive();
      if (!file_) file_ = IgcFileRaw::createTemp("_itmp", 0);
    }
    if (index_.find(key)) return;
  }
  if (!raster.buffer()) return;
  // 3. The bytes in the standard layout of the stored type: the colour
  // components, then the alpha plane as one more component. Packed samples
  // become bytes first (their alpha plane, when it counts, has no place:
  // such a tile is not spilled).
  const IrsPixelType type = raster.pixelType();
  const bool alpha = withAlpha_ && raster.usesAlpha();
  const IgcRect r = raster.rect();
  IrsRasConst source = raster;
  if (storedAsBytes(type)) {
    if (alpha) return;
    IrsPixelType bytes = type;
    bytes.setBitDepth(8);
    IrsRas widened = IrsCreateRasRaster(IrsRasSpec(bytes, r, raster.scale()));
    widened.convert(raster);
    source = widened;
  } else if (!serialisable(type)) {
    return;
  }
  const bool keepAlpha = alpha && type.genericType(type.numComponents() + 1) != 0;
  const IrsPixelType stored = storedTypeOf(source, keepAlpha);
  if (keepAlpha) {
    IrsRas joined = IrsCreateRasRaster(IrsRasSpec(stored, r, raster.scale()));
    for (int c = 0; c < type.numComponents(); ++c) joined.copyChannel(c, raster, c);
    joined.copyChannel(type.numComponents(), raster.alpha(), 0);
    source = joined;
  }
  const int64_t bytes = byteSize(stored, r.size());
  if (bytes <= 0 || bytes > INT32_MAX) return;
  // 4. Serialised into the request's buffer, or one of our own.
  std::vector<unsigned char> own;
  unsigned char* data;
  if (request) {
    request->setLength(int32_t(bytes));
    data = static_cast<unsigned char*>(request->data());
  } else {
    own.resize(size_t(bytes));
    data = own.data();
  }
  serialise(source, data);
  // 5. Placed at the end of the file, unless an entry appeared meanwhile.
  int64_t offset;
  IgcSmartPointer<IgcFileRaw> file;
  {
    IgcEventRWLockHold hold(lock_, IgcEventRWLockHold::Exclusive);
    if (index_.find(key)) return;
    file = file_;
    offset = file->size();
    file->setSize(offset + bytes);
    auto* e = new ImfFile_Cache__(key);
    e->stored = stored;
    e->tile = type;
    e->offset = offset;
    e->bytes = bytes;
    e->pending = true;
    index_.insert(e);
    byOffset_[offset] = e;
  }
  // 6. Written outside the lock. The request's end (here or on an I/O
  // thread) serves the entry or drops it.
  if (request) {
    request->setOffset(offset);
    try {
      request->attachReceiver(this);
    } catch (...) {
      IgcEventRWLockHold hold(lock_, IgcEventRWLockHold::Exclusive);
      if (ImfFile_Cache__* e = entryAtLocked(offset)) dropLocked(e);
      throw;
    }
    // A failed issue finishes the request: its end drops the entry.
    file->issueWrite(request);
    return;
  }
  try {
    file->write(data, int(bytes), offset);
  } catch (...) {
    IgcEventRWLockHold hold(lock_, IgcEventRWLockHold::Exclusive);
    if (ImfFile_Cache__* e = entryAtLocked(offset)) dropLocked(e);
    throw;
  }
  IgcEventRWLockHold hold(lock_, IgcEventRWLockHold::Exclusive);
  if (ImfFile_Cache__* e = entryAtLocked(offset)) e->pending = false;
}

void ImfFileSaveCache::requestDone(IgcIoRequest* request) { writeDone(request); }

void ImfFileSaveCache::writeDone(IgcIoRequest* request) {
  const IgcIoRequestState s = request->state();
  if (s < IgcIoRequestState::Done || s > IgcIoRequestState::CancelledFinished) {
    IgcPostException(new IgcIoEx_BadEnum(IgcNewWhere("ImfFile_I.h", 191)));
    return;
  }
  IgcEventRWLockHold hold(lock_, IgcEventRWLockHold::Exclusive);
  ImfFile_Cache__* e = entryAtLocked(request->offset());
  if (!e) return;
  if (s == IgcIoRequestState::Done)
    e->pending = false;
  else
    dropLocked(e);
}

bool ImfFileSaveCache::readInto(ImfTile& tile) {
  Found f;
  if (!lookup(tile.addr(), &f)) return false;
  tile.setRas(read(tile.rasSpec(), f.offset, f.stored, f.tile));
  return true;
}

IrsRas ImfFileSaveCache::read(const IrsRasSpec& spec, int64_t offset, IrsPixelType stored, IrsPixelType tile) {
  const int64_t bytes = byteSize(stored, spec.rect.size());
  IgcSmartPointer<IgcFileRaw> file;
  {
    IgcEventRWLockHold hold(lock_, IgcEventRWLockHold::Shared);
    const ImfFile_Cache__* e = entryAtLocked(offset);
    if (!e || e->pending || !(e->stored == stored) || e->bytes != bytes || !file_)
      throw new IgcEx_LogicError(IgcNewWhere("ImfFileSaveCache", __LINE__), "spill entry does not match its tile");
    file = file_;
  }
  std::vector<unsigned char> data(static_cast<size_t>(bytes));
  file->read(data.data(), int(bytes), offset);
  IrsRasSpec storedSpec = spec;
  storedSpec.pixelType = stored;
  IrsRas ras = IrsCreateRasRaster(storedSpec, ImfTile::rasterAllocator());
  const IgcXY size = spec.rect.size();
  withSamples<IrsBufWriteAccess>(ras, [&](unsigned char* p, int pixelInc, int rowInc, int sampleBytes) {
    copyPlane(p, pixelInc, rowInc, sampleBytes, int64_t{stored.numComponents()} * sampleBytes, size.x, size.y,
              data.data(), false);
  });
  ras.buffer()->markHasContents();
  if (stored == tile) return ras;
  if (stored.numComponents() == tile.numComponents() + 1 && stored.dataType() == tile.dataType()) {
    // The colour components and the alpha plane apart again.
    IrsRasSpec tileSpec = spec;
    tileSpec.pixelType = tile;
    IrsRas split = IrsCreateRasAlpha(tileSpec, ImfTile::rasterAllocator());
    for (int c = 0; c < tile.numComponents(); ++c) split.copyChannel(c, ras, c);
    IrsRas alpha = split.alpha();
    alpha.copyChannel(0, ras, tile.numComponents());
    return split;
  }
  ras.changePixelType(tile);
  return ras;
}
