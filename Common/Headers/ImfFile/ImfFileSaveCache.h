#pragma once
// The index and the file of a spill cache: tiles' samples written one
// after another into a temporary file ("_itmp", made on the first spill,
// gone when the cache closes it), found again through an index in memory
// keyed by the tile's scale and rectangle. A tile is spilled at most once;
// an entry is served only once its bytes are in the file.
//
// Tiles whose pixel type keeps 8 or 16 bits a sample, and no alpha plane,
// are spilled; others are left to be computed again.

#include <cstdint>
#include <unordered_map>

#include "Igc/IgcEventRWLock.h"
#include "Igc/IgcRefCount.h"
#include "IgcIo/IgcFileRaw.h"
#include "Irs/IrsPixelType.h"
#include "Irs/IrsRas.h"

class ImfTile;
class ImfTileAddr;

class ImfFileSaveCache {
 public:
  ImfFileSaveCache() = default;
  virtual ~ImfFileSaveCache();
  ImfFileSaveCache(const ImfFileSaveCache&) = delete;
  ImfFileSaveCache& operator=(const ImfFileSaveCache&) = delete;

  // Spills the raster of the tile at the address, unless it is spilled
  // already. The raw file's failures leave (the entry is dropped).
  void write(const ImfTileAddr& addr, const IrsRasConst& raster);
  // Fills the tile from the file when its address is spilled and written;
  // false otherwise.
  bool readInto(ImfTile& tile);
  // Whether the address is spilled and written.
  bool holds(const ImfTileAddr& addr) const;
  // The spill file (none before the first spill), with one more reference.
  IgcSmartPointer<IgcFileRaw> spillFile() const;

 private:
  struct Key {
    double scale;
    int32_t x, y, width, height;
    bool operator==(const Key& o) const noexcept {
      return scale == o.scale && x == o.x && y == o.y && width == o.width && height == o.height;
    }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const noexcept;
  };
  struct Entry {
    IrsPixelType stored;
    int64_t offset = -1;
    int64_t bytes = 0;
    bool pending = true;
  };
  static Key keyOf(const ImfTileAddr& addr) noexcept;

  mutable IgcEventRWLock lock_{"ImfFileSaveCache::lock"};
  std::unordered_map<Key, Entry, KeyHash> index_;
  IgcSmartPointer<IgcFileRaw> file_;
  int64_t end_ = 0;
};
