#pragma once
// The pixels a client view renders into and the client reads: rows top to
// bottom without padding, "BGR" (blue, green, red) for every client view,
// allocated with malloc.
//
// Sizes are counted in 64 bits: a display whose bytes pass INT32_MAX, or
// whose allocation fails, holds no pixels (byteSize 0) and every put skips.
// Puts are clipped to the buffer. Workers resize and put while the view
// renders: the pixel pointer and the size change under the buffer's lock;
// the rows themselves are written without it (the view's deliveries cover
// disjoint areas, and the pixels are freed only while no delivery runs).

#include <cstdint>

#include "Igc/IgcMutex.h"
#include "Igc/IgcRect.h"
#include "Irs/IrsPixelType.h"
#include "Irs/IrsRas.h"

class TwDisplayBuffer {
 public:
  TwDisplayBuffer() = default;
  ~TwDisplayBuffer() { free(); }
  TwDisplayBuffer(const TwDisplayBuffer&) = delete;
  TwDisplayBuffer& operator=(const TwDisplayBuffer&) = delete;

  // Nothing changes when the size and type are the current ones and the
  // buffer holds pixels; otherwise new pixels are allocated, which keep
  // the old ones of the part common to both sizes (rows from the top,
  // pixels from the left; the same type only), the rest uninitialised.
  void resize(int32_t width, int32_t height, IrsPixelType type);
  // The raster's pixels over region (clipped to the buffer and to the
  // raster), converted to the buffer's type when the raster's differs.
  void put(const IgcRect& region, const IrsRasConst& raster);
  // Frees the pixels; the size and type stay.
  void free() noexcept;

  uint8_t* data() const noexcept;
  int32_t width() const noexcept;
  int32_t height() const noexcept;
  int32_t byteSize() const noexcept;
  IrsPixelType pixelType() const noexcept;

  // Whole bytes of a pixel of the type.
  static int32_t bytesPerPixel(IrsPixelType type) { return (type.bitsPerPixel() + 7) / 8; }

 private:
  mutable IgcMutex lock_{"TwDisplayBuffer::lock", IgcMutexKind::Adaptive};
  uint8_t* data_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t byteSize_ = 0;
  IrsPixelType pixelType_ = Irs::BGR;
};
