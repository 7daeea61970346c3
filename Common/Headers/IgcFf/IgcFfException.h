#pragma once
// The codec errors: IgcFfException and its IgcFfEx_ family. Each message is
// the class's format with the thrower's detail (a path, or a short reason)
// in place of its placeholder. Thrown by pointer:
//   throw new IgcFfEx_PcxCorrupt(path, IgcFfHere);

#include "Igc/IgcException.h"

// A location in the codec layer: the unit name, never the build's path.
#define IgcFfHere IgcNewWhere("IgcFf", __LINE__)

// The base of the codec errors; it adds only its class identity.
class IgcFfException : public IgcFormattedException {
 protected:
  IgcFfException(IgcWhere* where, IgcException* cause) noexcept : IgcFormattedException(where, cause) {}
  // Formats fmt (one %s) with the detail; a null detail counts as empty.
  void setMessage(const char* fmt, const char* detail) noexcept;
};

#define IGC_FF_EX(Name)                                                                \
  class Name : public IgcFfException {                                                 \
   public:                                                                             \
    Name(const char* detail, IgcWhere* where, IgcException* cause = nullptr) noexcept; \
  };
// "Bad colormap in Bmp creation: %s"
IGC_FF_EX(IgcFfEx_BmpBadColormap)
// "Corrupt Pcx file: %s"
IGC_FF_EX(IgcFfEx_PcxCorrupt)
// "Unknown Pcx version: %s"
IGC_FF_EX(IgcFfEx_PcxUnknownVersion)
// "Bad rectangle in Pcx file: %s"
IGC_FF_EX(IgcFfEx_PcxBadRectangle)
// "Corrupt Pict file: %s"
IGC_FF_EX(IgcFfEx_PictCorrupt)
// "Unknown Pict version: %s"
IGC_FF_EX(IgcFfEx_PictUnknownVersion)
// "Bad rectangle in Pict file: %s"
IGC_FF_EX(IgcFfEx_PictBadRectangle)
// "Bad scanline length in Pict file: %s"
IGC_FF_EX(IgcFfEx_PictBadScanlineLength)
// "Unsupported feature in Pict file: %s"
IGC_FF_EX(IgcFfEx_PictUnsupported)
// "File is not a Scitex CT file: %s"
IGC_FF_EX(IgcFfEx_SctNotSct)
// "Bad rectangle in Scitex CT file: %s"
IGC_FF_EX(IgcFfEx_SctBadRectangle)
// "Bad number of components in Scitex CT file: %s"
IGC_FF_EX(IgcFfEx_SctBadNumComps)
// "PNG Internal Error: %s"
IGC_FF_EX(IgcFfEx_PngInternal)
// "Bad colormap in Png creation: %s"
IGC_FF_EX(IgcFfEx_PngBadColormap)
// "File is not GIF format: %s"
IGC_FF_EX(IgcFfEx_GifNotGif)
// "File is corrupt: %s"
IGC_FF_EX(IgcFfEx_GifCorrupt)
// "GIF file is not supported: %s"
IGC_FF_EX(IgcFfEx_GifUnsupported)
// "Unsupported (FlashPix): %s"
IGC_FF_EX(IgcFfEx_FpxUnsupported)
// "FlashPix Internal Error: %s"
IGC_FF_EX(IgcFfEx_FpxInternal)
// "Cannot open FlashPix image: %s"
IGC_FF_EX(IgcFfEx_FpxOpen)
// "Cannot create FlashPix image: %s"
IGC_FF_EX(IgcFfEx_FpxCreate)
// "Unsupported (Jpeg): %s"
IGC_FF_EX(IgcFfEx_JpegUnsupported)
// "Jpeg Internal Error: %s"
IGC_FF_EX(IgcFfEx_JpegInternal)
// "Bad tile size in Tiff file: %s"
IGC_FF_EX(IgcFfEx_TiffBadTileSize)
// "Bad colormap in Tiff creation: %s"
IGC_FF_EX(IgcFfEx_TiffBadColormap)
// "Bad sample count in Tiff file: %s"
IGC_FF_EX(IgcFfEx_TiffBadSampleCount)
#undef IGC_FF_EX

// The two Photoshop-resource errors carry no detail: a fixed text.
// "Unexpected end of buffer in parsing Photoshop resources"
class IgcFfEx_PhotoshopUnexpectedEndOfBuffer : public IgcFfException {
 public:
  explicit IgcFfEx_PhotoshopUnexpectedEndOfBuffer(IgcWhere* where, IgcException* cause = nullptr) noexcept
      : IgcFfException(where, cause) {}
  const char* description() const override;
};
// "Buffer overflow while writing Photoshop resources"
class IgcFfEx_PhotoshopBufferOverflow : public IgcFfException {
 public:
  explicit IgcFfEx_PhotoshopBufferOverflow(IgcWhere* where, IgcException* cause = nullptr) noexcept
      : IgcFfException(where, cause) {}
  const char* description() const override;
};
