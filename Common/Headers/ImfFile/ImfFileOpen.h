#pragma once
// Opening a file of unknown format: the format classes are probed in a
// fixed order (TIFF first), or only the one the option bag names through
// IgcKey_ImageFileFormat; the file found becomes the root of a new image.

#include "Igc/IgcBag.h"
#include "IgcIo/IgcFileRaw.h"
#include "ImfCore/ImfImage.h"
#include "ImfFile/ImfFile.h"

// The file class of the raw file (opened for reading), with one reference.
// ImfFileEx_Empty for a file of no bytes (before any probe);
// ImfFileEx_NotSpecifiedFileType when the named format does not match;
// ImfFileEx_UnsupportedFormat when no format does; ImfFileEx_TileDimTooLarge
// when a stored level's tiles pass the image model's maximum tile area.
IgcSmartPointer<ImfFile> ImfFileOpen(IgcFileRaw* file, const IgcBag* options = nullptr);

// A new image whose head, and only node, is a frozen file anchor over the
// file; the caller holds the image's only reference.
IgcSmartPointer<ImfImage> ImfFileOpenImage(ImfFile* file);
