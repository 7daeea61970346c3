/*
 * Holds the pixels of a display as packed rows of width times bytes per pixel. resize() sets the
 * size and type and keeps the common part of the old pixels; put() converts a raster to the
 * buffer's type and copies the part that fits. A byteSize_ of 0 means there is no buffer, whatever
 * the width and height say, and put() then does nothing.
 */
#include "api/TwDisplayBuffer.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Irs/IrsBufAccess.h"

void TwDisplayBuffer::resize(int32_t w, int32_t h, IrsPixelType type) {
  IgcMutexLock hold(lock_);
  // The test of byteSize_ lets a call with the same size allocate again after free() or a failed
  // allocation.
  if (w == width_ && h == height_ && type == pixelType_ && byteSize_ != 0) return;
  uint8_t* const old = byteSize_ != 0 ? data_ : nullptr;
  const int32_t oldWidth = width_, oldHeight = height_;
  const bool sameType = type == pixelType_;
  width_ = w;
  height_ = h;
  pixelType_ = type;
  data_ = nullptr;
  byteSize_ = 0;
  // Counted in 64 bits, as the product can pass the int32_t range: 30000 x 20000 at 4 bytes is
  // 2400000000, above INT32_MAX, and leaves no buffer.
  const int64_t bytes = w > 0 && h > 0 ? int64_t(w) * h * bytesPerPixel(type) : 0;
  if (bytes > 0 && bytes <= INT32_MAX) data_ = static_cast<uint8_t*>(std::malloc(size_t(bytes)));
  if (data_) byteSize_ = int32_t(bytes);
  // A view whose display changes size at the same corner redraws only the
  // strips that were not in the old one: the pixels of the common part stay.
  if (data_ && old && sameType) {
    const int64_t pixel = bytesPerPixel(type);
    // From 100 to 120 pixels wide, 100 pixels of each row are kept; the other 20 are left unset.
    // Rows are copied singly because the two row lengths differ.
    const int64_t rowBytes = std::min(oldWidth, w) * pixel;
    for (int32_t y = 0; y < std::min(oldHeight, h); ++y)
      std::memcpy(data_ + y * int64_t(w) * pixel, old + y * int64_t(oldWidth) * pixel, size_t(rowBytes));
  }
  // Freed only now, because the copy above reads from it.
  std::free(old);
}

void TwDisplayBuffer::free() noexcept {
  IgcMutexLock hold(lock_);
  if (byteSize_ != 0) std::free(data_);
  data_ = nullptr;
  byteSize_ = 0;
}

void TwDisplayBuffer::put(const IgcRect& region, const IrsRasConst& raster) {
  uint8_t* data;
  IgcRect clip;
  IrsPixelType type;
  int32_t width;
  {
    IgcMutexLock hold(lock_);
    if (byteSize_ == 0) return;
    data = data_;
    type = pixelType_;
    width = width_;
    clip = region & IgcRect(0, 0, width_, height_);
  }
  clip = clip & raster.rect();
  if (clip.isEmpty()) return;
  IrsRasConst source = raster;
  if (!(raster.pixelType() == type)) source = IrsRas(raster).duplicate(type);
  const int64_t pixel = bytesPerPixel(type);
  const int64_t rowBytes = int64_t(width) * pixel;
  const int64_t stripBytes = int64_t(clip.x1 - clip.x0) * pixel;
  IrsBufReadAccess<unsigned char> acc;
  acc.open(source, clip);
  // The clip's corner as a byte offset: at (10, 2) in a buffer 100 wide with 4 bytes a pixel, 2 *
  // 400 + 10 * 4 = 840.
  uint8_t* to = data + int64_t(clip.y0) * rowBytes + int64_t(clip.x0) * pixel;
  const unsigned char* from = acc.ptr();
  const int rows = clip.y1 - clip.y0;
  // One copy will do only when the source is packed and the clip spans the full width, so that
  // neither side has gaps between rows.
  if (acc.pixelInc() == pixel && acc.rowInc() == stripBytes && stripBytes == rowBytes) {
    std::memcpy(to, from, size_t(stripBytes * rows));
    return;
  }
  for (int y = 0; y < rows; ++y, to += rowBytes, from += acc.rowInc()) {
    if (acc.pixelInc() == pixel) {
      std::memcpy(to, from, size_t(stripBytes));
      continue;
    }
    for (int x = 0; x < clip.x1 - clip.x0; ++x) std::memcpy(to + x * pixel, from + x * acc.pixelInc(), size_t(pixel));
  }
}

// The pointer holds until free() or a resize() that changes the size or type.
uint8_t* TwDisplayBuffer::data() const noexcept {
  IgcMutexLock hold(lock_);
  return data_;
}
int32_t TwDisplayBuffer::width() const noexcept {
  IgcMutexLock hold(lock_);
  return width_;
}
int32_t TwDisplayBuffer::height() const noexcept {
  IgcMutexLock hold(lock_);
  return height_;
}
int32_t TwDisplayBuffer::byteSize() const noexcept {
  IgcMutexLock hold(lock_);
  return byteSize_;
}
IrsPixelType TwDisplayBuffer::pixelType() const noexcept {
  IgcMutexLock hold(lock_);
  return pixelType_;
}
