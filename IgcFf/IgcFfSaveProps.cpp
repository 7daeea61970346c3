/*
 * Moves the save properties from a bag into a codec, running the pixel type through the caller's
 * mapping before the codec sees it, and returns the image size.
 */
#include "IgcFf/IgcFfSaveProps.h"

IgcXY IgcFfTakeSaveProps(IgcFfBase& codec, const IgcBag* save, bool (*mapSavePixelType)(IrsPixelType&), int fileDepth,
                         int fileFormat) {
  const IgcFXY dpi = IgcFfImageProps::dpi(save);
  IrsPixelType type = IgcFfImageProps::pixelType(save);
  const IgcXY size = IgcFfImageProps::dim(save);
  mapSavePixelType(type);
  codec.setPixelType(type);
  codec.setDim(size.x, size.y);
  codec.setDpi(dpi.x, dpi.y);
  codec.setFileDepth(fileDepth);
  codec.setFileFormat(fileFormat);
  return size;
}
