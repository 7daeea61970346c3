#pragma once
// The address of a tile: the level's scale, the tile's place in the grid of
// that level and its size (the spatial part), the image state asked for it
// (or, after the chain walk, the state that owns it), its pixel type and the
// encoding of its pixels. Tile caches are keyed by addresses.
//
// The state is held by a soft reference: an address keeps a state's memory,
// never the state alive. Copies may be made and dropped on any thread.
//
// The grid of a level is anchored at the level's origin: the tile (x, y)
// covers (x * width, y * height) - ((x + 1) * width, (y + 1) * height) at the
// address's own scale, and tiles never overlap.

#include <cstdint>
#include <ostream>

#include "Igc/IgcRect.h"
#include "Igc/IgcRefCount2.h"
#include "ImfCore/ImfImageState.h"
#include "ImfCore/ImfTileAddrSpatial.h"

class ImfTile;

struct ImfTileAddr_types {
  // Encodings: a plain decoded raster, the owning state's choice, JPEG at
  // quality (encoding - 100), JPEG at any quality.
  enum Encoding : uint8_t { Plain = 0, Any = 1, JpegLowest = 100, JpegAnyQuality = 201 };
};

class ImfTileAddr : public ImfTileAddr_types, public ImfTileAddrSpatial {
 public:
  // Scale 1.0, position (0, 0), both sides the process's tile dimension, no
  // state, pixel type 0 (the owning state's) and plain encoding.
  ImfTileAddr() noexcept;
  ImfTileAddr(double scale, int32_t x, int32_t y, int32_t width, int32_t height, ImfImageState* state,
              uint8_t pixelType = 0, uint8_t encoding = Plain) noexcept
      : ImfTileAddrSpatial(scale, x, y, width, height), state_(state), pixelType_(pixelType), encoding_(encoding) {}
  ImfTileAddr(const ImfTileAddrSpatial& spatial, ImfImageState* state, uint8_t pixelType = 0,
              uint8_t encoding = Plain) noexcept
      : ImfTileAddrSpatial(spatial), state_(state), pixelType_(pixelType), encoding_(encoding) {}

  ImfImageState* state() const noexcept { return state_.get(); }
  uint8_t pixelType() const noexcept { return pixelType_; }
  uint8_t encoding() const noexcept { return encoding_; }
  const ImfTileAddrSpatial& spatial() const noexcept { return *this; }

  void setScale(double s) noexcept { scale = s; }
  void setPixelType(uint8_t t) noexcept { pixelType_ = t; }
  void setEncoding(uint8_t e) noexcept { encoding_ = e; }
  // Re-points the address to another state; nothing else changes.
  void reduce(ImfImageState* state) noexcept { state_ = state; }

  // The hash of the spatial part (state, pixel type and encoding do not
  // enter it).
  int hash() const noexcept { return int(ImfTileAddrSpatial::hash()); }
  // Whether this stored address serves the wanted one: equal position,
  // size, scale and state; a wanted pixel type 0 matches any; a wanted
  // encoding 1 matches any, 201 matches 100 to 201, others must be equal.
  bool matches(const ImfTileAddr& wanted) const noexcept;
  // Whether this stored address is the wanted one itself: equal position,
  // size, scale, state, pixel type and encoding.
  bool isExactly(const ImfTileAddr& wanted) const noexcept;

  // The tile's rectangle at its own scale, unclipped.
  IgcRect gridRect() const noexcept;
  // The tile's rectangle at its own scale, clipped to the image of the
  // state's properties at that scale.
  IgcRect rect(const ImfImageState& state) const;
  // The tile's rectangle in full-resolution pixels, not clipped: the grid
  // rectangle times 1 / scale, rounded outward.
  IgcRect fullResRect() const noexcept;
  // Whether the tile misses the state's full-resolution image.
  bool isOutside(const ImfImageState& state) const;

  // A pixel type 0 becomes the state's pixel type.
  void resolvePixelType();
  // An encoding 1 becomes the state's stored encoding at the scale.
  void resolveEncoding();
  // The state's isPrimary for this address.
  bool isPrimary() const { return state_->isPrimary(*this); }
  // The state's strong count is below -1.
  bool stateIsDead() const noexcept { return state_ && state_->refs() < -1; }

  // The tile for the address, found or made in the state that owns it,
  // with one strong reference; null only when the tile found is dying.
  IgcSmartPointer<ImfTile> tile() const;
  // The tile cached for the address in its own state only, or null.
  IgcSmartPointer<ImfTile> findTile() const;

  // " <pixel type> <scale> <position> <size> enc<encoding> st<sequence>";
  // a scale of 2^-k (k 0 to 31) prints as "1/" and 2^k.
  void dump(std::ostream& os) const;

 private:
  IgcSoftPointer<ImfImageState> state_;
  uint8_t pixelType_ = 0;
  uint8_t encoding_ = Plain;
};
