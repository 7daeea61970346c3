#pragma once
// Steps shared by the image files: the image rectangle at a scale, the rows
// of the image model's strip for a whole image (from which the files that
// read by rows cut their bands), and the refusal of a save onto an
// existing file.

#include <cstdint>

#include "Igc/IgcRect.h"
#include "Igc/IgcXY.h"

// (0, 0)-(size) times the scale, first corner floored, second ceiled (a
// negative scale swaps the corners).
IgcRect ImfFileScaledRect(IgcXY size, double scale);

// The height of the image model's strip of a level (0: full resolution)
// for an image of the size, asked with the wanted size (width, 2^n),
// n = ceil(log2 height): full-width strips of about the strip budget's
// pixels. 0 for an empty size.
int32_t ImfFileStripRows(IgcXY size, int level = 0);

// v rounded up to a multiple of m (m > 0), in 64 bits and capped at the
// largest int.
int32_t ImfFileRoundUp(int64_t v, int32_t m);

// Raises IgcEx_Unsupported naming the format: the file may not be
// rewritten in place (a save writes a new file).
[[noreturn]] void ImfFileRefuseSaveOntoExisting(int formatCode);
