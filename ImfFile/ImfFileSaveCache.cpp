#include "ImfFile/ImfFileSaveCache.h"

#include <cstring>
#include <functional>
#include <vector>

#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTileAddr.h"
#include "Irs/IrsBufAccess.h"

namespace {

// Runs f (first sample as bytes, pixel and row increments in samples, bytes
// a sample) on the whole colour plane of a raster of 8- or 16-bit samples.
template <template <class> class Access, class F>
bool withSamples(const IrsRasConst& view, F&& f) {
  auto run = [&](auto sample) {
    using T = decltype(sample);
    Access<T> a;
    a.openWhole(view);
    f(reinterpret_cast<const unsigned char*>(a.ptr()), a.pixelInc(), a.rowInc(), int(sizeof(T)));
  };
  switch (view.pixelType().dataType()) {
    case IgcDtBit8Id: run(static_cast<unsigned char>(0)); return true;
    case IgcDtBit16Id: run(static_cast<unsigned short>(0)); return true;
    default: return false;
  }
}

// The bytes of a pixel: its components' samples.
int64_t pixelBytes(IrsPixelType t, int sampleBytes) { return int64_t{t.numComponents()} * sampleBytes; }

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

}  // namespace

ImfFileSaveCache::~ImfFileSaveCache() = default;

size_t ImfFileSaveCache::KeyHash::operator()(const Key& k) const noexcept {
  size_t h = std::hash<double>()(k.scale);
  for (int32_t v : {k.x, k.y, k.width, k.height}) h = h * 1000003u ^ std::hash<int32_t>()(v);
  return h;
}

ImfFileSaveCache::Key ImfFileSaveCache::keyOf(const ImfTileAddr& a) noexcept {
  return Key{a.scale, a.x, a.y, a.width, a.height};
}

IgcSmartPointer<IgcFileRaw> ImfFileSaveCache::spillFile() const {
  IgcEventRWLockHold hold(lock_, IgcEventRWLockHold::Shared);
  return file_;
}

bool ImfFileSaveCache::holds(const ImfTileAddr& addr) const {
  IgcEventRWLockHold hold(lock_, IgcEventRWLockHold::Shared);
  auto it = index_.find(keyOf(addr));
  return it != index_.end() && !it->second.pending;
}

void ImfFileSaveCache::write(const ImfTileAddr& addr, const IrsRasConst& raster) {
  if (!raster.buffer() || raster.buffer()->usesAlpha()) return;
  const Key key = keyOf(addr);
  {
    IgcEventRWLockHold hold(lock_, IgcEventRWLockHold::Shared);
    if (index_.count(key)) return;
  }
  // The samples in the standard layout of the raster's pixel type, rows one
  // after another.
  const IrsPixelType type = raster.pixelType();
  const IgcRect r = raster.rect();
  std::vector<unsigned char> bytes;
  const bool serialised = withSamples<IrsBufReadAccess>(raster, [&](const unsigned char* p, int pixelInc, int rowInc,
                                                                    int sampleBytes) {
    const int64_t pixel = pixelBytes(type, sampleBytes);
    bytes.resize(size_t(pixel * r.size().x * r.size().y));
    copyPlane(const_cast<unsigned char*>(p), pixelInc, rowInc, sampleBytes, pixel, r.size().x, r.size().y,
              bytes.data(), true);
  });
  if (!serialised || bytes.empty()) return;
  int64_t offset;
  IgcSmartPointer<IgcFileRaw> file;
  {
    IgcEventRWLockHold hold(lock_, IgcEventRWLockHold::Exclusive);
    if (index_.count(key)) return;
    if (!file_) file_ = IgcFileRaw::createTemp("_itmp", 0);
    offset = end_;
    file_->setSize(offset + int64_t(bytes.size()));
    end_ = offset + int64_t(bytes.size());
    Entry e;
    e.stored = type;
    e.offset = offset;
    e.bytes = int64_t(bytes.size());
    index_.emplace(key, e);
    file = file_;
  }
  // Written outside the lock; served once written.
  try {
    file->write(bytes.data(), int(bytes.size()), offset);
  } catch (...) {
    IgcEventRWLockHold hold(lock_, IgcEventRWLockHold::Exclusive);
    index_.erase(key);
    throw;
  }
  IgcEventRWLockHold hold(lock_, IgcEventRWLockHold::Exclusive);
  auto it = index_.find(key);
  if (it != index_.end()) it->second.pending = false;
}

bool ImfFileSaveCache::readInto(ImfTile& tile) {
  Entry e;
  IgcSmartPointer<IgcFileRaw> file;
  {
    IgcEventRWLockHold hold(lock_, IgcEventRWLockHold::Shared);
    auto it = index_.find(keyOf(tile.addr()));
    if (it == index_.end() || it->second.pending) return false;
    e = it->second;
    file = file_;
  }
  std::vector<unsigned char> bytes(size_t(e.bytes));
  file->read(bytes.data(), int(e.bytes), e.offset);
  IrsRasSpec spec = tile.rasSpec();
  spec.pixelType = e.stored;
  IrsRas ras = IrsCreateRasRaster(spec, ImfTile::rasterAllocator());
  const IgcRect r = ras.rect();
  withSamples<IrsBufWriteAccess>(ras, [&](const unsigned char* p, int pixelInc, int rowInc, int sampleBytes) {
    const int64_t pixel = pixelBytes(e.stored, sampleBytes);
    if (pixel * r.size().x * r.size().y != e.bytes) return;
    copyPlane(const_cast<unsigned char*>(p), pixelInc, rowInc, sampleBytes, pixel, r.size().x, r.size().y,
              bytes.data(), false);
  });
  if (e.stored.id() != tile.pixelType()) ras.changePixelType(IrsPixelType(tile.pixelType()));
  tile.setRas(ras);
  return true;
}
