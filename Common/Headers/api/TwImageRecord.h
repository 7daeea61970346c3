#pragma once
// What a view of the exported interface knows of its open image without
// asking the image again: the image and its source file, the path, the
// file's resolution and facts (alpha, colour map, layers, paths), the size
// at opening, and the display's zoom level and rectangle.

#include <cstdint>

#include "Igc/IgcRect.h"
#include "Igc/IgcRefCount.h"
#include "Igc/IgcXY.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcPathName.h"
#include "ImfCore/ImfImage.h"

class TwImageRecord {
 public:
  TwImageRecord() = default;
  TwImageRecord(const TwImageRecord&) = delete;
  TwImageRecord& operator=(const TwImageRecord&) = delete;

  // Opens the file at the full path into the record at resolution r (-1 or
  // NaN: the file's own; above the file's resolution in either axis: its
  // horizontal one). Raises the engine's exceptions unchanged. Width,
  // height and tile dimension are the caller's (see setSize).
  void open(const IgcPathName& fullPath, double r);
  // Every field of source but the image; the file is shared, the path
  // copied.
  void copyFrom(const TwImageRecord& source);
  // The size at opening; the tile dimension becomes the larger side.
  void setSize(int32_t w, int32_t h);
  // A positive tileDim becomes the image model's tile dimension, capped at
  // kTileDimCap: a larger image is cut into tiles that workers share and
  // the purger can budget. Every export that sets the tile dimension calls
  // this.
  void applyTileDim() const noexcept;
  static constexpr int32_t kTileDimCap = 512;
  // Zoom and display rectangle for a display scale of the head's size.
  void setDisplayScale(double scale);

  // The zoom level of a display scale: (0, 1/8] gives 1/8, (1/8, 1/4] 1/4,
  // (1/4, 1/2] 1/2, (1/2, 1] 1; anything else (NaN too) gives 0.
  static double snapZoomLevel(double scale) noexcept;
  // (0, 0)-(trunc(w * zoom), trunc(h * zoom)) computed as w / (1 / zoom).
  static IgcRect displayRectFor(IgcXY size, double zoom) noexcept;

  IgcSmartPointer<ImfImage> image;
  IgcPathName path;
  int32_t bitsPerSample = 0;
  IgcFXY dpi{72.0, 72.0};
  int32_t width = 0;
  int32_t height = 0;
  int32_t transparentIndex = -1;
  bool hasAlpha = false;
  IgcSmartPointer<IgcFileRaw> file;
  double zoom = 0.0;
  IgcRect displayRect;
  // 0 RGB, 1 CMYK, 2 gray; the other colour groups (indexed, matte,
  // generic) count as RGB.
  int32_t pixelClass = 0;
  bool hasColorMap = false;
  int32_t tileDim = 0;
  bool hasLayers = false;
  bool hasClipPath = false;
  int32_t pathCount = 0;
  int32_t alphaChannelCount = 0;
};
