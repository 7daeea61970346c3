#pragma once
// The JPEG writer codec: encodes an image into a new file or a growing
// memory buffer from the properties of the image being saved (quality,
// sampling, progressive order, resolution, JFIF header, paths, ICC profile,
// Exif segment with its thumbnail), taking the image as rasters from the top
// row down.

#include <cstdint>
#include <memory>

#include "Igc/IgcAllocator.h"
#include "Igc/IgcBuf.h"
#include "IgcFf/IgcFfJpeg.h"
#include "IgcFf/Jpeg/IgcJpegCompressor.h"
#include "IgcFf/Jpeg/IgcJpegDstMem.h"

class IgcFfJpegDestFile;

class IgcFfJpegCompressor : public IgcFfJpeg {
 public:
  // The longest Exif Make or Model text written.
  static constexpr int kMaxExifText = 255;

  // The save pixel-type mapper: unpremultiplied types become their partner
  // (matte and indexed types have none: IgcEx_Unsupported), then the RGB
  // group gives "RGB", CMYK "CMYK", mono "BW" and any other group "RGB".
  // True when samples wider than 8 bits or another group are lost.
  static bool mapSavePixelType(IrsPixelType& type);

  // Into file (new and empty), appended in pieces of 4096 bytes.
  IgcFfJpegCompressor(IgcFileRaw* file, const IgcBag* options);
  // Into a memory buffer from allocator: 4096 bytes first, doubled as it
  // fills, cut to the stream's length at the end.
  IgcFfJpegCompressor(IgcSmartPointer<IgcAllocator> allocator, const IgcBag* options);
  ~IgcFfJpegCompressor() override;

  // The destination's file (none for memory).
  void file(IgcSmartPointer<IgcFileRaw>& out) const override;
  using IgcFfBase::file;

  // One raster: the Exif thumbnail's (at thumbnailScale(), before any row)
  // or the next rows of the image at scale 1. A raster must start at the
  // next row to write and span the image's width (IgcEx_LogicError
  // otherwise); rows at or below the image's height write nothing. The
  // caller's pixels are never changed. The last row finishes the stream.
  void writeRaster(const IrsRas& raster);
  // 1.0, and the thumbnail's scale of an Exif file.
  bool wantsScale(double scale) const noexcept;
  double thumbnailScale() const noexcept { return thumbnailScale_; }
  bool streamFinished() const noexcept { return done_; }
  // The memory destination's stream (complete after the last row); empty
  // for a file destination.
  IgcSmartPointer<IgcBufBase> destinationBuffer() const;
  // Destroys the compress object and releases the destination.
  void destroyEncoder() noexcept;

 private:
  void construct(IgcJpegDst* dst, const IgcBag* options);
  void setup(const IgcBag* options);
  void copyMetadata(const IgcBag* options);
  void setDensity(IgcFXY dpi);
  void writePhotoshopSegment(const IgcBag* options);
  void writeIccSegments(const unsigned char* bytes, std::int64_t n);
  void writeExifSegment(const IrsRasConst& raster);
  // A copy with every fully transparent pixel painted transparencyColor_.
  IrsRas flattened(const IrsRas& raster) const;

  int transparencyColor_ = -1;
  std::unique_ptr<IgcJpegCompressor> c_;
  IgcSmartPointer<IgcFfJpegDestFile> fileDst_;
  IgcSmartPointer<IgcJpegDstMem> memDst_;
  double thumbnailScale_ = 0;
  bool isExif_ = false;
  bool done_ = false;
  int width_ = 0;
  int height_ = 0;
  int components_ = 0;
  IgcSmartPointer<IgcBufBase> iccProfile_;
};
