/*
 * Shares solid-colour rasters across the process, so callers asking for the same key get views of
 * one raster. solidRaster finds or inserts an entry under the cache mutex, then takes a cache lock
 * on it and returns a view cut to the key's rectangle. Purging takes the entry out of the table,
 * then drops its raster and its reference to itself.
 */
#include "ImfCore/ImfRasSolid.h"

#include "Igc/IgcMutex.h"
#include "IgcWork/IgcCacheLock.h"
#include "ImfCore/ImfRasSupplierSolid.h"

namespace {

// The process's solid rasters and their mutex. Entries hold themselves
// (keep-alive) until purged; at exit what is left is evicted.
class SolidCache : public IgcHashT<ImfRasSolid, ImfRasSolidAddr> {
 public:
  ~SolidCache() override {
    IgcMutexLock hold(lock);
    while (first(&link_, &index_)) {
      ImfRasSolid* s = nodeOf(link_);
      // Out of the table before discardLocked, which may drop the last reference and free the
      // entry.
      remove(link_);
      s->discardLocked();
    }
  }
  IgcMutex lock{"ImfRasSolidCache::lock"};

 private:
  IgcHashTLink* link_ = nullptr;
  int index_ = 0;
};

SolidCache& solidCache() {
  static SolidCache c;
  return c;
}

constexpr IgcPriRank kHighest{0x3fffffff};

}  // namespace

ImfRasSolid::ImfRasSolid(const ImfRasSolidAddr& key) : ImfRasSolidAddr(key) {}

ImfRasSolid::~ImfRasSolid() = default;

int ImfRasSolid::cacheCount() {
  SolidCache& c = solidCache();
  IgcMutexLock hold(c.lock);
  return c.count();
}

bool ImfRasSolid::isPurgeable() const { return raster_.buffer() != nullptr; }

void ImfRasSolid::produce() {
  IrsRas r = IrsCreateRasSolidSpec(IrsRasSpec(fill.pixelType(), rect, scale));
  r.fill(fill);
  raster_ = r;
}

void ImfRasSolid::discardContents() {
  {
    SolidCache& c = solidCache();
    IgcMutexLock hold(c.lock);
    if (table()) c.remove(this);
  }
  discardLocked();
}

void ImfRasSolid::discardLocked() {
  raster_ = IrsRas();
  keepAlive_.release();
}

IrsRas ImfRasSolidAddr::solidRaster() const {
  SolidCache& c = solidCache();
  IgcSmartPointer<ImfRasSolid> entry;
  {
    IgcMutexLock hold(c.lock);
    if (ImfRasSolid* s = c.find(*this)) entry.set(s);
  }
  if (!entry) {
    IgcSmartPointer<ImfRasSolid> made(new ImfRasSolid(*this));
    made->keepAlive_ = made.get();
    IgcMutexLock hold(c.lock);
    // The entry was made without the mutex, so another thread may have inserted an equal one
    // meanwhile; that one wins.
    if (ImfRasSolid* s = c.find(*this)) entry.set(s);
    if (!entry) {
      c.insert(made.get());
      entry = made;
    } else {
      // The losing entry refers to itself and would never be freed without this.
      made->keepAlive_.release();
    }
  }
  // A new entry has no raster until produce has run, so raster_ is read only under this lock.
  IgcCacheLock lock(entry.get(), kHighest);
  IrsRas view(entry->raster_, rect);
  view.setScale(scale);
  return view;
}

IgcSmartPointer<ImfRasSupplierSolid> ImfRasSolidAddr::makeSupplier() const {
  return IgcSmartPointer<ImfRasSupplierSolid>(new ImfRasSupplierSolid(*this));
}
