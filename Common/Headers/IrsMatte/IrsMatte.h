#pragma once
// The compositing primitive: srcB (premultiplied by its alpha, the weight)
// laid over srcA through up to two hold-out mattes into dst, colour plane
// and, when dst has one, alpha plane. Per pixel, with c the product of the
// matte factors (full scale - m for a plain matte, the stored sample for an
// inverted one) and cw = c * weight:
//   colour  dst = A + c*B - cw*A
//   alpha   dst = aA + cw - cw*aA
// in the scaled arithmetic of dst's map, stored modulo the sample width.
//
// Operands are read by value: constant operands of inverted types, and an
// inverted dst, give the same results on every path. dst may share its
// buffer with srcA or srcB when the shared view addresses the same pixels
// (same buffer, same offset): such an operand is read through dst's own
// samples. A view of another region of dst's buffer is read from a copy.
//
// Every operand must have dst's sample data type, srcA and srcB dst's
// component count, and the alpha planes that are read dst's alpha data type;
// otherwise the call raises IgcEx_Unsupported "Specific datatype matte"
// before it reads or writes anything. Other errors: "Illegal operation on
// indexed buffer", "Illegal operation attempted on encoded buffer",
// "Operation requires raster buffer", "Unexpected Irs::Map" (a constant
// result on a map without integer or double arithmetic).
//
// Runs on the caller's thread over the whole working rectangle (dst's
// rectangle cut by every operand's); takes no lock of its own.

#include "Irs/IrsRas.h"

void IrsMatte(IrsRas& dst, const IrsRasConst& srcA, IrsRasConst matte1, IrsRasConst matte2, const IrsRasConst& srcB);

// Operands with one alpha sample per colour component (RGB3A, RGB3AU): each
// of the three 8-bit colour components is srcB's over srcA's through its own
// alpha sample of srcB, rounded and clamped; dst's alpha becomes 255. The
// mattes are not used. IrsMatte passes calls here when dst, srcA or srcB
// has a matte type of more than one component; calls whose three operands
// all have a one-component matte type go back to IrsMatte. dst, srcA and
// srcB must all be three 8-bit components and srcB must have an alpha plane
// of three 8-bit samples; otherwise IgcEx_Unsupported "Specific datatype
// matte".
void IrsMatteAAA(IrsRas& dst, const IrsRasConst& srcA, IrsRasConst matte1, IrsRasConst matte2, const IrsRasConst& srcB);
