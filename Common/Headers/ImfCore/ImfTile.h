#pragma once
// A tile: the pixels of one cell of the grid of one pyramid level of one
// image state, in one pixel type and one encoding. It is at once a work node
// (computed on demand by the workers), a raster supplier and a purgeable
// cache entry listed in its state's tile cache under its own address.
//
// A primary tile (the state's own grid, scale, pixel type and encoding) is
// computed by its state's computeTile, after its background (the same tile
// of the predecessor) has been copied in when the state needs one. Every
// other tile derives its pixels from the tiles of a larger level or of
// another pixel type, by 2:1 reduction, resampling, magnification or
// conversion.
//
// Life: made by insertTile with one strong reference for the caller, listed
// in its state's cache with a soft reference on itself. After its last
// strong release a tile with pixels stays cached and a lookup revives it;
// a tile without pixels, or one purged while nobody holds it, becomes a
// zombie under its state's tile-cache write lock, leaves the cache and goes
// with its last soft reference. Reviving and becoming a zombie both happen
// under that lock, so a lookup never revives a tile whose zombie step runs.

#include <atomic>
#include <cstdint>
#include <iosfwd>

#include "Igc/IgcAllocator.h"
#include "IgcWork/IgcWorkResultHolder.h"
#include "ImfCore/ImfRasSupplier.h"
#include "ImfCore/ImfTile_.h"
#include "Irs/IrsRas.h"
#include "Irs/IrsRasSpec.h"

class ImfTile : public ImfRasSupplier, public ImfTile_ {
 public:
  // SourcesAsked: the tile's state asked for the sources it is made of (the
  // next run of the tile assembles them) rather than its own producer's.
  enum Flags : uint8_t { NeedsBg = 1, IsConverting = 2, BgDone = 4, SourcesAsked = 8 };

  // Copies the address (its state is the owning state); raises
  // ImfEx_TileUnavailable "Tile cannot be created." when the state's scale
  // class of the scale is 3. Posts the tracker event Created.
  // Raises the maximum tile area's IgcEx_Unsupported for a larger tile.
  explicit ImfTile(const ImfTileAddr& addr);
  // A tile whose raster is given to it (setRas) and never allocated: no
  // maximum area (a small raster anchor's whole image).
  struct GivenRaster {};
  ImfTile(const ImfTileAddr& addr, GivenRaster);
  ~ImfTile() override;

  ImfImageState* state() const noexcept { return addr().state(); }
  uint8_t pixelType() const noexcept { return addr().pixelType(); }
  // The tile's pixel type, its rectangle (clipped to the image) and scale.
  IrsRasSpec rasSpec() const;
  // The tile's raster, made on first use as described (colour zero, alpha
  // full) on the page-pool raster allocator; the description is ignored once
  // the raster exists.
  IrsRas& ras(const IrsRasSpec& spec);
  // The raster for rasSpec, made without clearing it when the tile has none:
  // for a caller that writes every sample before the tile is done.
  IrsRas& rasForOverwrite();
  // Switches the alpha plane of the raster on or off, making the raster
  // for rasSpec when there is none.
  IrsRas& rasWithAlpha(bool withAlpha);
  // The tile's raster becomes the view (its buffer shared).
  void setRas(const IrsRas& raster);
  // A tile without a raster whose pixels are those of a finished source
  // moved by whole pixels (the tile's pixel (x, y) is the source's
  // (x - shift.x, y - shift.y)) takes the source's buffer as its raster
  // instead of a copy of it: when the source is a plain raster of the tile's
  // type and scale without an alpha plane (a tile's own rasters are colour
  // only), and its buffer is exactly the tile's rectangle moved back by the
  // shift. False, and nothing changed, otherwise.
  bool shareRaster(const IrsRasConst& source, IgcXY shift = IgcXY());
  // ras(rasSpec()): the raster of the tile's own rectangle.
  IrsRas& ownRaster() { return ras(rasSpec()); }
  // Whether the tile holds a raster buffer.
  bool hasRaster() const noexcept { return hasBuffer_.load(std::memory_order_acquire); }
  // The raster allocator: the page pool, charged to the purger.
  static IgcSmartPointer<IgcAllocator> rasterAllocator();
  // Asynchronous producers: hands the raster to the tile as its delivered
  // result (acceptResult then runs on a worker); nothing while it is dying.
  void deliverRaster(const IrsRas& raster);

  // Changed by the tile's own work and its purge; readable from any thread.
  uint8_t flags() const noexcept { return flags_.load(std::memory_order_relaxed); }
  void markSourcesAsked() noexcept { flags_ |= SourcesAsked; }
  // The summary level of the finished pixels and whether it is known.
  uint8_t level() const noexcept { return level_; }
  bool levelKnown() const noexcept { return levelKnown_; }
  bool zombieDone() const noexcept { return zombieDone_.load(std::memory_order_acquire); }

  // One line: class, address and the tile's flags and raster kind.
  void dump(std::ostream& os) const;

  // ---- cache entry ----
  // With the tile-cache lock held: one strong reference, reviving a cached
  // tile whose last strong reference has gone; null once it is a zombie.
  ImfTile* tile() override;
  // The state's purge took the tile out of its table (the purge holds the
  // write lock): the pixels are dropped, and the tile becomes a zombie when
  // nobody holds it.
  void evicted() override;

  // ---- work and cache slots ----
  void becomeZombie() override;
  void lastRefReleased() override;
  // Cached with no strong reference until the zombie step: still put back
  // into the purge heap (by a lock's release, or when no longer awaited).
  bool isGoneForGood() const noexcept override { return zombieDone(); }
  bool isPurgeable() const override { return hasRaster(); }
  int32_t cacheHash() const override { return addr().hash(); }
  void cleanup() override;
  void failed(IgcException* e) override;
  void discard() override;
  // height x whole bytes per pixel x width x 3 / 2, in 64 bits.
  int64_t memoryCost() const override;
  void onException(IgcExceptionPtr e, int32_t code) override;
  void* doWork(SupplierIter first, SupplierIter end) override;
  void onDone() override;
  void acceptResult(IgcWorkResultHolder* holder) override;
  IrsRas getRaster() override;

  // Diagnostics for tests: tiles made (derived or primary) and computeTile
  // runs in the process.
  static int64_t tilesMade() noexcept;
  // Test hook: called with the tile as a run of its work begins (true) and
  // as that run returns (false), on the worker running it; null (the
  // default) calls nothing.
  using RunHook = void (*)(const ImfTile& tile, bool begins);
  static void setRunHook(RunHook hook) noexcept;

 private:
  friend class ImageStateImp__;
  // The description of a raster the tile allocates, checked against the maximum
  // tile area (ImfTileSettings::checkedTileArea).
  static const IrsRasSpec& allocatedSpec(const IrsRasSpec& spec);
  // Drops the pixels and flags; the caller holds the tile-cache write lock
  // (or runs the state's purge). Makes a zombie of a tile nobody holds.
  void dropPixels();
  // The zombie step when nobody holds the tile and it has no pixels; the
  // caller holds the tile-cache write lock.
  void zombieIfUnheldLocked();
  // Requests the sources of a derived tile or the background.
  void requestSources(ImfImageState& source);
  // Makes the tile's pixels from its delivered sources. A derived tile
  // (shareable) may take a source's buffer as it is; a background is
  // always a copy, its state computes over it.
  void scaleAndConvert(SupplierIter first, SupplierIter end, bool shareable);
  // A single encoded source, delivered last and covering exactly the tile,
  // becomes the tile's raster (its buffer shared); it is decoded when its
  // supplier is no tile or stores another encoding than the tile takes.
  // True when the source was taken.
  bool adoptEncodedSource(SupplierIter first, SupplierIter end);
  // An encoded raster is decoded into a new page-pool buffer.
  void decodeRaster();
  // The stored form of the finished pixels: decoded for a plain tile,
  // JPEG-encoded at the encoding's quality for one stored as JPEG.
  void storeEncoded();
  void computeLevel();

  IrsRas raster_;
  IgcSoftPointer<ImfTile> selfRef_;
  std::atomic<bool> hasBuffer_{false};
  std::atomic<bool> zombieDone_{false};
  uint8_t level_ = 0;
  bool levelKnown_ = false;
  std::atomic<uint8_t> flags_{0};
  // Sources requested by the last request and not yet delivered.
  int32_t pendingSources_ = 0;
};

std::ostream& operator<<(std::ostream& os, const IgcSmartPointer<ImfTile>& tile);

// The raster an asynchronous producer hands a tile.
class ImfTile_ResultHolder : public IgcWorkResultHolder {
 public:
  explicit ImfTile_ResultHolder(const IrsRas& raster) noexcept : raster(raster) {}
  IrsRas raster;
};
