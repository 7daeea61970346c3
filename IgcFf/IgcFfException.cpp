/*
 * Builds the exceptions that image format code throws, each with a fixed English text for its
 * failure. The constructors here come from one macro, which passes the place and cause to
 * IgcFfException and then has setMessage merge the caller's detail into the text. The two
 * Photoshop classes instead return a constant text from description(), with no detail merged in.
 */
#include "IgcFf/IgcFfException.h"

// A null detail becomes an empty string, because null is not a valid argument for %s. As the
// function is noexcept, an exception leaving format would end the program.
void IgcFfException::setMessage(const char* fmt, const char* detail) noexcept { format(fmt, detail ? detail : ""); }

// Each fmt must hold exactly one %s, since detail is the only argument setMessage supplies.
#define IGC_FF_EX_DEF(Name, fmt)                                                                   \
  Name::Name(const char* detail, IgcWhere* where, IgcException* cause) noexcept                    \
      : IgcFfException(where, cause) {                                                             \
    setMessage(fmt, detail);                                                                       \
  }
// A detail of "12 bits" gives "Bad colormap in Bmp creation: 12 bits"; a null one leaves the text
// ending after the colon.
IGC_FF_EX_DEF(IgcFfEx_BmpBadColormap, "Bad colormap in Bmp creation: %s")
IGC_FF_EX_DEF(IgcFfEx_PcxCorrupt, "Corrupt Pcx file: %s")
IGC_FF_EX_DEF(IgcFfEx_PcxUnknownVersion, "Unknown Pcx version: %s")
IGC_FF_EX_DEF(IgcFfEx_PcxBadRectangle, "Bad rectangle in Pcx file: %s")
IGC_FF_EX_DEF(IgcFfEx_PictCorrupt, "Corrupt Pict file: %s")
IGC_FF_EX_DEF(IgcFfEx_PictUnknownVersion, "Unknown Pict version: %s")
IGC_FF_EX_DEF(IgcFfEx_PictBadRectangle, "Bad rectangle in Pict file: %s")
IGC_FF_EX_DEF(IgcFfEx_PictBadScanlineLength, "Bad scanline length in Pict file: %s")
IGC_FF_EX_DEF(IgcFfEx_PictUnsupported, "Unsupported feature in Pict file: %s")
IGC_FF_EX_DEF(IgcFfEx_SctNotSct, "File is not a Scitex CT file: %s")
IGC_FF_EX_DEF(IgcFfEx_SctBadRectangle, "Bad rectangle in Scitex CT file: %s")
IGC_FF_EX_DEF(IgcFfEx_SctBadNumComps, "Bad number of components in Scitex CT file: %s")
IGC_FF_EX_DEF(IgcFfEx_PngInternal, "PNG Internal Error: %s")
IGC_FF_EX_DEF(IgcFfEx_PngBadColormap, "Bad colormap in Png creation: %s")
IGC_FF_EX_DEF(IgcFfEx_GifNotGif, "File is not GIF format: %s")
IGC_FF_EX_DEF(IgcFfEx_GifCorrupt, "File is corrupt: %s")
IGC_FF_EX_DEF(IgcFfEx_GifUnsupported, "GIF file is not supported: %s")
IGC_FF_EX_DEF(IgcFfEx_FpxUnsupported, "Unsupported (FlashPix): %s")
IGC_FF_EX_DEF(IgcFfEx_FpxInternal, "FlashPix Internal Error: %s")
IGC_FF_EX_DEF(IgcFfEx_FpxOpen, "Cannot open FlashPix image: %s")
IGC_FF_EX_DEF(IgcFfEx_FpxCreate, "Cannot create FlashPix image: %s")
IGC_FF_EX_DEF(IgcFfEx_JpegUnsupported, "Unsupported (Jpeg): %s")
IGC_FF_EX_DEF(IgcFfEx_JpegInternal, "Jpeg Internal Error: %s")
IGC_FF_EX_DEF(IgcFfEx_TiffBadTileSize, "Bad tile size in Tiff file: %s")
IGC_FF_EX_DEF(IgcFfEx_TiffBadColormap, "Bad colormap in Tiff creation: %s")
IGC_FF_EX_DEF(IgcFfEx_TiffBadSampleCount, "Bad sample count in Tiff file: %s")
#undef IGC_FF_EX_DEF

const char* IgcFfEx_PhotoshopUnexpectedEndOfBuffer::description() const {
  return "Unexpected end of buffer in parsing Photoshop resources";
}
const char* IgcFfEx_PhotoshopBufferOverflow::description() const {
  return "Buffer overflow while writing Photoshop resources";
}
