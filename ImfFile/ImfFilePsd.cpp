/*
 * Opens a PSD or creates one from properties, then sizes the bands.
 */
#include "ImfFile/ImfFilePsd.h"

ImfFilePsd::ImfFilePsd(IgcFileRaw* file, const IgcBag* options, bool create) : ImfFileBands(file) {
  if (create) {
    codec_.createFromProps(file, options);
    setWriting();
  } else {
    codec_.open(file, options);
  }
  setBandTile(imageSize(options));
}
