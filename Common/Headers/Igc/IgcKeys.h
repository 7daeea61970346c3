/*
 * Turns one macro table into a distinct type per property key, so adding a row is all it takes to
 * declare a key. Including the header registers nothing: a key enters the process-wide registry
 * when its `init()` or `id()` first runs, in whatever order callers reach them, and the row order
 * has no effect on ids. The id is computed from the spelling of the identifier, so renaming a row
 * changes its id, while editing a description does not. Two rows whose names gave the same id
 * would still compile; the one used second would raise IgcEx_KeyCollision at that use.
 */
#pragma once
// The static property keys, in declaration order. Each registers under its
// own identifier as its name, with its description (five have none).

#include "Igc/IgcKey.h"

// X(Name, description) for every static key.
#define IGC_STATIC_KEYS(X)                                            \
  X(IgcKey_TestKey, "IgcKey test key")                                \
  X(IgcKey_ImageName, "Image name")                                   \
  X(IgcKey_ImagePixelType, "Image pixel type")                        \
  X(IgcKey_ImageOriginalPixelType, "Image Original pixel type")       \
  X(IgcKey_ImageRectXxx, "Image rect")                                \
  X(IgcKey_ImageDim, "Image dimension")                               \
  X(IgcKey_ImagePosition, "Image position")                           \
  X(IgcKey_ImageDpi, "Image dpi")                                     \
  X(IgcKey_ImageHasAlpha, "Image has alpha")                          \
  X(IgcKey_ImageDoAlpha, "Image do alpha")                            \
  X(IgcKey_ImageColorMap, "Image colormap")                           \
  X(IgcKey_ImageClipPath, "Image clip path")                          \
  X(IgcKey_ImageClipPathFlatness, "Flatness value for clip path")     \
  X(IgcKey_ImagePathCount, "Count of paths")                          \
  X(IgcKey_ImageEmbeddedPath1, "Image Embedded Path1")                \
  X(IgcKey_ImageEmbeddedPath2, "Image Embedded Path2")                \
  X(IgcKey_ImageEmbeddedPath3, "Image Embedded Path3")                \
  X(IgcKey_ImageEmbeddedPath4, "Image Embedded Path4")                \
  X(IgcKey_ImageEmbeddedPath5, "Image Embedded Path5")                \
  X(IgcKey_ImageFileDepth, "Image file pixel depth")                  \
  X(IgcKey_ImageOrder, "Image order")                                 \
  X(IgcKey_ImageDitherType, "Image Dither Type")                      \
  X(IgcKey_ImageDoInterlace, "Image Do Interlace")                    \
  X(IgcKey_ImageTransparencyToColor, "Image Transparency To Color")   \
  X(IgcKey_ImageTransIndexColor, "Transparnecy Index Color")          \
  X(IgcKey_ImageFileFormat, "Image file format")                      \
  X(IgcKey_ImageNumber, "Image number")                               \
  X(IgcKey_ImageIccProfile, "Image ICC profile")                      \
  X(IgcKey_ImageTransIndex, "Image transparency index")               \
  X(IgcKey_ImageNumAlphaChannels, "Image Number of Alpha Channels")   \
  X(IgcKey_ImageAlphaChannelParams, "Image Alpha Channel Parameters") \
  X(IgcKey_ImageHasLayers, "Image has Layers")                        \
  X(IgcKey_PhotoshopThumbnailExists, "Photoshop thumbnail")           \
  X(IgcKey_PhotoshopThumbnailScale, "Photoshop thumbnail scale")      \
  X(IgcKey_PhotoshopIptcRecord, "Photoshop IPTC record")              \
  X(IgcKey_PsdCompressed, "Photoshop compression")                    \
  X(IgcKey_BmpCompression, "BMP compression")                         \
  X(IgcKey_EpsEncoding, "EPS encoding")                               \
  X(IgcKey_EpsLowerLeft, "EPS lower-left")                            \
  X(IgcKey_EpsTitle, "EPS title")                                     \
  X(IgcKey_EpsCreator, "EPS creator")                                 \
  X(IgcKey_EpsIsDcs, "EPS is file DCS")                               \
  X(IgcKey_EpsDownSampleScale, "EPS downsample scale")                \
  X(IgcKey_EpsHasTiffPreview, "EPS has TIFF preview")                 \
  X(IgcKey_EpsTiffScale, "EPS TIFF scale")                            \
  X(IgcKey_EpsWriteLikePhotoshop, "EPS write file like Photoshop")    \
  X(IgcKey_EpsUseSeparationNames, "EPS use names of separations")     \
  X(IgcKey_EpsCyanSeparation, "EPS name of cyan separation")          \
  X(IgcKey_EpsMagentaSeparation, "EPS name of Magenta separation")    \
  X(IgcKey_EpsYellowSeparation, "EPS name of Yellow separation")      \
  X(IgcKey_EpsBlackSeparation, "EPS name of Black separation")        \
  X(IgcKey_FpxMultiRes, "FlashPix is multi-res")                      \
  X(IgcKey_FpxCompression, "FlashPix compression")                    \
  X(IgcKey_FpxCompressionQuality, "FlashPix JPEG quality")            \
  X(IgcKey_GifIsInterlaced, "GIF interlaced")                         \
  X(IgcKey_JpegDataOrder, nullptr)                                    \
  X(IgcKey_JpegQuality, "JPEG quality")                               \
  X(IgcKey_JpegIsExif, "JPEG file is EXIF")                           \
  X(IgcKey_JpegThumbnailScale, nullptr)                               \
  X(IgcKey_JpegWriteJfifHeader, nullptr)                              \
  X(IgcKey_JpegSample2H1V, nullptr)                                   \
  X(IgcKey_JpegExifMake, "JPEG/EXIF camera make")                     \
  X(IgcKey_JpegExifModel, "JPEG/EXIF camera model")                   \
  X(IgcKey_JpegExifOrientation, "JPEG/EXIF orientation")              \
  X(IgcKey_JpegExifDateTime, "JPEG/EXIF date")                        \
  X(IgcKey_JpegExifOriginalDateTime, "JPEG/EXIF original date")       \
  X(IgcKey_JpegExifDigitizedDateTime, "JPEG/EXIF dititized date")     \
  X(IgcKey_TiffPreallocate, nullptr)                                  \
  X(IgcKey_TiffMinScale, "TIFF min scale")                            \
  X(IgcKey_TiffMaxScale, "TIFF max scale")                            \
  X(IgcKey_TiffTileDim, "TIFF tile/strip dimension")                  \
  X(IgcKey_TiffCompression, "TIFF compression")                       \
  X(IgcKey_TiffJpegQuality, "TIFF JPEG quality")                      \
  X(IgcKey_TiffJpegTilesIncludeTables, "TIFF JPEG abbreviated tiles") \
  X(IgcKey_TiffIsTiled, "TIFF is tiled")                              \
  X(IgcKey_TiffExtraSample, "TIFF Extra Sample")                      \
  X(IgcKey_PNGPaletteTrans, "PNG palette transparency")               \
  X(IgcKey_PCXPaletteType, "PCX Palette Type")                        \
  X(IgcKey_PaletteIsCreated, "Is Palette Created")

// Adapts a table row to IGC_KEY and supplies the semicolon that IGC_KEY leaves off, since the rows
// follow one another with no separator. The first row becomes `struct IgcKey_TestKey :
// IgcStaticKey_<IgcKey_TestKey>` with keyName "IgcKey_TestKey" and keyDescription "IgcKey test
// key". Name passes through one more macro level before IGC_KEY turns it into a string, so a macro
// defined elsewhere with the same identifier would be expanded first and change both the type and
// the registered name, and with it the id. A nullptr description is accepted, and dumps then show
// the "(no description)" placeholder.
#define IGC_STATIC_KEY_DECLARE_(Name, Description) IGC_KEY(Name, Description);
// Expands the whole table at this point, one struct definition per row, so a row entered twice
// stops the build as a redefinition. Each struct names itself as the template argument of its
// base, which gives every key its own id, once record and exit flag; as these are inline statics,
// source files that include the header share one copy. The base reads keyName and keyDescription
// only inside `init()`, when the struct is complete. The table macro stays defined afterwards, so
// other code can expand it with its own X and get the same keys in the same order.
IGC_STATIC_KEYS(IGC_STATIC_KEY_DECLARE_)
#undef IGC_STATIC_KEY_DECLARE_
