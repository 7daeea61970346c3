#pragma once
// Making a new file for a save: the file class of a format code, created
// for writing on the path from the save's property bag (size, pixel type,
// resolution, alpha and the format's own options).

#include "Igc/IgcBag.h"
#include "Igc/IgcRefCount2.h"
#include "IgcIo/IgcFileRaw.h"
#include "ImfFile/ImfFile.h"

// The creator of a format's file class: the class made for writing on the
// raw file from the bag (its constructor's create switch on), with one
// reference. The codec's failures leave; nothing half-made is kept.
template <class File>
IgcSmartPointer<File> ImfFileCreateAs(IgcFileRaw* file, const IgcBag* options) {
  return IgcSmartPointer<File>(new File(file, options, true));
}

// The path is opened writable (the open-file registry's file for it,
// created when missing; a read-only one is made writable under the
// registry lock), then the format's creator makes the file on it: BMP, EPS,
// GIF, JPEG, PSD and TIFF. A FlashPix file is made on the path by the
// outside toolkit, without the registry.
// ImfFileEx_UnsupportedFormat with the path for a format that is only
// written by save-as, or not at all. The open and codec failures pass
// through; nothing half-made is returned.
IgcSmartPointer<ImfFile> ImfFileCreate(int format, const IgcBag* options, const char* path);
