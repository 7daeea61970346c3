/*
 * Recognises GIF files by their first three bytes, treating a failed read as no match, and maps
 * every pixel type to RGB for saving.
 */
#include "IgcFf/IgcFfGif.h"

#include <cstring>

bool IgcFfGif::detect(IgcFileRaw* file) {
  if (!file) return false;
  try {
    unsigned char head[13];
    file->read(head, sizeof head, 0);
    return std::memcmp(head, "GIF", 3) == 0;
  } catch (IgcException* e) {
    IgcExceptionPtr drop(e);
    return false;
  }
}

bool IgcFfGif::mapSavePixelType(IrsPixelType& type) {
  const bool changed = type != IrsPixelType(Irs::RGB);
  type = Irs::RGB;
  return changed;
}
