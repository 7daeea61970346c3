#pragma once
// The first step of the codecs' create from a save's bag (PCX, PICT,
// Scitex CT): the save's size, resolution and pixel type, the type mapped
// by the codec's save mapping, all put into the codec's bag with its file
// depth and format.
#include "IgcFf/IgcFfBase.h"

// The save's size (a missing key reads as zero).
IgcXY IgcFfTakeSaveProps(IgcFfBase& codec, const IgcBag* save, bool (*mapSavePixelType)(IrsPixelType&), int fileDepth,
                         int fileFormat);
