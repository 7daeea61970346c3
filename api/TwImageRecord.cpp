/*
 * Keeps what is known of an opened image: its file, its properties, the image itself and the scale
 * it is shown at. open() reads the properties, builds the image, then derives the zoom and display
 * rectangle from the requested resolution. It leaves width, height and tileDim to setSize(), and
 * applyTileDim() later passes tileDim on to the tile settings.
 */
#include "api/TwImageRecord.h"

#include <cmath>

#include "Igc/IgcBag.h"
#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfImageProps.h"
#include "ImfCore/ImfTileSettings.h"
#include "ImfFile/ImfAnchor_File.h"
#include "ImfFile/ImfFileOpen.h"

namespace {

// A resolution of zero or NaN becomes 72, so that later divisions by it hold.
double axisDpi(double v) noexcept { return v == 0.0 || std::isnan(v) ? 72.0 : v; }

}  // namespace

// Rounds up to the next of four levels: 0.3 gives 0.5, and 0.01 gives 0.125. Zero, negative, NaN
// and anything above 1.0 give 0.0.
double TwImageRecord::snapZoomLevel(double s) noexcept {
  if (!(s > 0.0) || s > 1.0) return 0.0;
  if (s <= 0.125) return 0.125;
  if (s <= 0.25) return 0.25;
  if (s <= 0.5) return 0.5;
  return 1.0;
}

IgcRect TwImageRecord::displayRectFor(IgcXY size, double zoom) noexcept {
  // 1001 x 500 at zoom 0.25 has a step of 4 and gives 250 x 125. Zoom 0.0 makes the step infinite
  // and the rectangle empty.
  const double step = 1.0 / zoom;
  return IgcRect(0, 0, int(std::trunc(size.x / step)), int(std::trunc(size.y / step)));
}

void TwImageRecord::open(const IgcPathName& fullPath, double r) {
  IgcSmartPointer<IgcFileRaw> raw = IgcFileRaw::open(fullPath, IgcFileRaw::ModeRead);
  {
    IgcSmartPointer<ImfFile> probed = ImfFileOpen(raw.get());
    const IgcBag* props = probed->props();
    const IgcFXY fileDpi = IgcBagValueOr(props, IgcKey_ImageDpi::id(), IgcFXY(72.0, 72.0));
    dpi = IgcFXY(axisDpi(fileDpi.x), axisDpi(fileDpi.y));
    transparentIndex = IgcBagValueOr(props, IgcKey_ImageTransIndex::id(), -1);
    hasAlpha = IgcBagValueOr(props, IgcKey_ImageHasAlpha::id(), false);
    alphaChannelCount = hasAlpha ? IgcBagValueOr(props, IgcKey_ImageNumAlphaChannels::id(), 0) : 0;
    hasColorMap = props && props->find(IgcKey_ImageColorMap::id()) != nullptr;
    hasLayers = IgcBagValueOr(props, IgcKey_ImageHasLayers::id(), false);
    pathCount = IgcBagValueOr(props, IgcKey_ImagePathCount::id(), 0);
  }
  // A resolution above either axis, -1 or NaN falls back to dpi.x, which is scale 1.0. For a 300
  // dpi file, 150 gives 0.5, while 600 becomes 300 and gives 1.0.
  if (r > dpi.x || r > dpi.y || r == -1.0 || std::isnan(r)) r = dpi.x;

  IgcSmartPointer<IgcBag> options = IgcBag::create();
  IgcSmartPointer<ImfFile> opened = ImfFileOpen(raw.get(), options.get());
  image = ImfFileOpenImage(opened.get());

  const IrsPixelType type = image->headProps()->pixelType();
  switch (type.colorGroup()) {
    case Irs::CG_CMYK:
      pixelClass = 1;
      break;
    case Irs::CG_Mono:
      pixelClass = 2;
      break;
    default:
      pixelClass = 0;
      break;
  }
  file = raw;
  path = fullPath;
  // Needs image to be set already, since the display rectangle comes from its dimensions.
  setDisplayScale(r / dpi.x);

  hasClipPath = false;
  IgcSmartPointer<ImfNode> root = image->rootNode();
  if (auto* anchor = dynamic_cast<ImfAnchor_File*>(root.get())) {
    IgcSmartPointer<ImfFile> anchored = anchor->file();
    hasClipPath = anchored && !IgcFfImageProps::clipPath(anchored->props()).isEmpty();
  }
  // The data type serves as a power of two: 3 gives 8 bits.
  bitsPerSample = 1 << int(type.dataType());
}

void TwImageRecord::setDisplayScale(double scale) {
  zoom = snapZoomLevel(scale);
  displayRect = displayRectFor(image ? image->headProps()->dim() : IgcXY(), zoom);
}

void TwImageRecord::setSize(int32_t w, int32_t h) {
  width = w;
  height = h;
  // The longer side, so 800 x 600 gives 800; applyTileDim() caps it at kTileDimCap and skips it
  // when it is not positive.
  tileDim = w > h ? w : h;
}

void TwImageRecord::applyTileDim() const noexcept {
  if (tileDim > 0) ImfTileSettings::setTileDim(tileDim < kTileDimCap ? tileDim : kTileDimCap);
}

// The image is not copied: the target keeps the one it has, while the file is taken from the
// source.
void TwImageRecord::copyFrom(const TwImageRecord& s) {
  path = s.path;
  bitsPerSample = s.bitsPerSample;
  dpi = s.dpi;
  width = s.width;
  height = s.height;
  transparentIndex = s.transparentIndex;
  hasAlpha = s.hasAlpha;
  file = s.file;
  zoom = s.zoom;
  displayRect = s.displayRect;
  pixelClass = s.pixelClass;
  hasColorMap = s.hasColorMap;
  tileDim = s.tileDim;
  hasLayers = s.hasLayers;
  hasClipPath = s.hasClipPath;
  pathCount = s.pathCount;
  alphaChannelCount = s.alphaChannelCount;
}
