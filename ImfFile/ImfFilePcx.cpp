/*
 * Opens or creates a PCX through its codec, then sizes the bands.
 */
#include "ImfFile/ImfFilePcx.h"

ImfFilePcx::ImfFilePcx(IgcFileRaw* file, const IgcBag* options, bool create) : ImfFileBands(file) {
  if (create) {
    codec_.create(file, options);
    setWriting();
  } else {
    codec_.open(file);
  }
  setBandTile(imageSize(options));
}
