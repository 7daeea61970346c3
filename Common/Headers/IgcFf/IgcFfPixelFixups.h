#pragma once
// Two in-place fix-ups the codecs apply to rasters they read or write. Both
// take the view by value and write through its buffer; a view of zero width
// or height is left alone and opens no access. The caller holds the buffer
// exclusively while they run. Samples after the fixed count (an alpha
// sample) are left as they are.

#include <cstddef>

#include "Irs/IrsRas.h"

// Complements the four colour samples of every pixel: 8-bit for "CMYK" and
// "CMYKU", 16-bit for "CMYK16" and "CMYK16U". Any other pixel type is a
// caller's mistake: IgcEx_LogicError, nothing touched.
void IgcFfInvertCmyk(IrsRas view);

// Swaps the bytes of every 16-bit sample of every pixel: one sample for
// "BW16" and "BW16U", four for "CMYK16" and "CMYK16U", three for the other
// types. A type whose samples are not 16-bit, or that has fewer components
// than the count, is a caller's mistake: IgcEx_LogicError, nothing touched.
void IgcFfSwap16(IrsRas view);

// The palette writers' transparency rule: every pixel of the strip whose
// alpha is 127 or less (in 8 bits) gets the transparent index in the index
// rows at indices (pixel x, row y of the strip's rectangle at indices +
// y * rowInc + x * pixelInc). A strip without alpha changes nothing.
void IgcFfClearToTransIndex(const IrsRasConst& strip, unsigned char* indices, std::ptrdiff_t pixelInc,
                            std::ptrdiff_t rowInc, int transIndex);

// The save type of a codec that writes RGB, CMYK or gray: RGB, CMYK or BW by
// the type's colour group, RGB for any other group. True when the group was
// another one (the colours are not kept).
bool IgcFfToRgbCmykOrGray(IrsPixelType& type);

// Whether a save type is one of the 16-bit gray, RGB or CMYK types, whose
// samples an 8-bit writer cannot keep.
bool IgcFfIsSixteenBitSaveType(PixelTypeId id);
