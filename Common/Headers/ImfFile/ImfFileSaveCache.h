#pragma once
// The index and the file of a spill cache: tiles' samples written one
// after another into a temporary file ("_itmp", made on the first spill,
// gone when the cache closes it), found again through an index in memory
// keyed by the tile's scale and rectangle. A tile is spilled at most once;
// an entry is served only once its bytes are in the file. Space in the file
// is never reused: a tile whose write failed leaves its bytes' place unused.
//
// Tiles of 8-bit, 16-bit and double samples are spilled, with their alpha
// plane when the cache keeps alpha (as one more component); tiles of packed
// 1-, 2- or 4-bit samples as the same family's 8-bit samples (without an
// alpha plane that counts). Indexed tiles, and packed ones whose alpha
// counts, are left to be computed again.
//
// A write may be asynchronous: the cache is then a receiver of its request,
// and the entry is pending (not served) until the request ends. A request
// that does not end done takes its entry out of the index.

#include <cstdint>
#include <unordered_map>

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcEventRWLock.h"
#include "Igc/IgcHashT.h"
#include "Igc/IgcRefCount.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcIoReceiver.h"
#include "Irs/IrsPixelType.h"
#include "Irs/IrsRas.h"

class ImfTile;
class ImfTileAddr;
class IgcIoRequest;

// The key of an entry: the tile's scale and rectangle.
struct ImfFile_Cache__Key {
  double scale = 0;
  int32_t x = 0, y = 0, width = 0, height = 0;
  int hash() const noexcept;
  bool operator==(const ImfFile_Cache__Key& o) const noexcept {
    return scale == o.scale && x == o.x && y == o.y && width == o.width && height == o.height;
  }
};

// One spilled tile.
class ImfFile_Cache__ : public IgcHashTNode<ImfFile_Cache__, ImfFile_Cache__Key>,
                        public ImfFile_Cache__Key,
                        public IgcAllocPool {
 public:
  explicit ImfFile_Cache__(const ImfFile_Cache__Key& key) noexcept : ImfFile_Cache__Key(key) {}
  IrsPixelType stored;  // the type of the bytes in the file
  IrsPixelType tile;    // the type of the tile that was spilled
  int64_t offset = -1;
  int64_t bytes = 0;
  bool pending = false;
};

class ImfFileSaveCache : public IgcIoReceiver {
 public:
  // withAlpha: spill the alpha plane too.
  explicit ImfFileSaveCache(bool withAlpha);
  ~ImfFileSaveCache() override;
  ImfFileSaveCache(const ImfFileSaveCache&) = delete;
  ImfFileSaveCache& operator=(const ImfFileSaveCache&) = delete;

  // Spills the raster of the tile at the address, unless it is spilled
  // already (or its samples have no serialisation). With a request, the
  // bytes are written by it asynchronously and the entry is served once it
  // ends done; without, they are written at once. The raw file's failures
  // leave (the entry is dropped).
  void write(const ImfTileAddr& addr, const IrsRasConst& raster, IgcIoRequest* request = nullptr);
  // An entry that is not pending: its offset, stored and tile pixel types.
  struct Found {
    int64_t offset = -1;
    IrsPixelType stored;
    IrsPixelType tile;
  };
  bool lookup(const ImfTileAddr& addr, Found* found = nullptr) const;
  // Fills the tile from the file when its address is spilled and written;
  // false otherwise. The raw file's failures leave.
  bool readInto(ImfTile& tile);
  // The raster of the entry at the offset: the bytes read synchronously and
  // rebuilt in the stored type, then given the tile's type (the last
  // component becoming the alpha plane when the stored type has one more).
  // IgcEx_LogicError "spill entry does not match its tile" when no entry is
  // at the offset with the stored type and the byte size of the raster asked for.
  IrsRas read(const IrsRasSpec& spec, int64_t offset, IrsPixelType stored, IrsPixelType tile);
  // Whether the address is spilled and written.
  bool holds(const ImfTileAddr& addr) const { return lookup(addr); }
  // Entries in the index, pending ones included.
  int entryCount() const;
  // The spill file (none before the first spill), with one more reference.
  IgcSmartPointer<IgcFileRaw> spillFile() const;
  bool withAlpha() const noexcept { return withAlpha_; }

  // ---- receiver ----
  // The end of an asynchronous write (writeDone).
  void requestDone(IgcIoRequest* request) override;

 protected:
  // Clears the entry's pending flag when the request ended done; otherwise
  // takes the entry out of the index. A state outside the finished ones
  // posts IgcIoEx_BadEnum.
  void writeDone(IgcIoRequest* request);

 private:
  using Index = IgcHashT<ImfFile_Cache__, ImfFile_Cache__Key>;
  static ImfFile_Cache__Key keyOf(const ImfTileAddr& addr) noexcept;
  // Under the lock: the entry at the offset.
  ImfFile_Cache__* entryAtLocked(int64_t offset) const;
  void dropLocked(ImfFile_Cache__* entry);

  mutable IgcEventRWLock lock_{"ImfFileSaveCache::lock"};
  Index index_;
  // Every entry by its offset (the requests' ends and read find them so).
  std::unordered_map<int64_t, ImfFile_Cache__*> byOffset_;
  IgcSmartPointer<IgcFileRaw> file_;
  const bool withAlpha_;
};
