/*
 * Reads and writes single stored samples of a raster, without any conversion, and builds whole
 * test rasters and conversion inputs on top of that. getRaw and putRaw open an access record on a
 * one-pixel rectangle, step to the wanted sample, and switch on the data type to load or store it.
 * rasterOf and samplesOf loop over them in the same order (rows, then columns, then samples), so a
 * vector given to one can be compared with the vector returned by the other. cursor and stepOf
 * make the arguments for running a conversion step directly on byte vectors.
 */
#pragma once
// Test helpers for conversions: raw sample reads and writes through a
// buffer's access (samples as stored, any data type), rasters filled from
// tables, and row cursors over plain vectors.

#include <cstdint>
#include <cstring>
#include <vector>

#include "Irs/IrsBitPtr.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsConvDef.h"
#include "Irs/IrsRas.h"

namespace IrsConvTest {

using IrsBufDetail::dataTypeOf;

// The stored sample k of pixel (x, y) (view coordinates) as a double.
inline double getRaw(const IrsRasConst& v, int x, int y, int k, bool alpha = false) {
  IrsBufAccess rec(false, false, alpha);
  IrsSamplePtr first;
  IgcXY incs;
  const IgcRect r(x, y, x + 1, y + 1);
  // The caller's coordinates belong to the view, while the record works on the buffer, so the
  // rectangle and the position are both shifted by the view's offset.
  rec.begin(v.buffer(), r + v.offset(), r.minXY() + v.offset(), first, incs);
  const IgcDataTypeId dt = alpha ? dataTypeOf(v.buffer()->mattePixelType()) : dataTypeOf(v.buffer()->pixelType());
  IrsSamplePtr p = first;
  // Steps in samples, not bytes: sample 3 of a 2-bit type lies 6 bits after the first, which is
  // why the packed cases below also pass the bit offset.
  p.advance(dt, k);
  double out = 0;
  switch (dt) {
    case IgcDtBit1Id:
      out = IrsBitPtrConst<1>(p.bytePtr(), p.bitOffset())[0];
      break;
    case IgcDtBit2Id:
      out = IrsBitPtrConst<2>(p.bytePtr(), p.bitOffset())[0];
      break;
    case IgcDtBit4Id:
      out = IrsBitPtrConst<4>(p.bytePtr(), p.bitOffset())[0];
      break;
    case IgcDtBit8Id:
      out = *p.bytePtr();
      break;
    case IgcDtBit16Id: {
      uint16_t w;
      // Copied bytewise because a byte pointer gives no promise of alignment for a wider type.
      std::memcpy(&w, p.bytePtr(), 2);
      out = w;
      break;
    }
    case IgcDtDoubleId:
      std::memcpy(&out, p.bytePtr(), 8);
      break;
    // Any other data type reads as 0.
    default:
      break;
  }
  // The pointer comes from the record, so the access ends only after the sample has been copied
  // out.
  rec.end();
  return out;
}

inline void putRaw(IrsRas& v, int x, int y, int k, double value, bool alpha = false) {
  IrsBufAccess rec(true, false, alpha);
  IrsSamplePtr first;
  IgcXY incs;
  const IgcRect r(x, y, x + 1, y + 1);
  rec.begin(v.buffer(), r + v.offset(), r.minXY() + v.offset(), first, incs);
  const IgcDataTypeId dt = alpha ? dataTypeOf(v.buffer()->mattePixelType()) : dataTypeOf(v.buffer()->pixelType());
  IrsSamplePtr p = first;
  p.advance(dt, k);
  // Drops the fraction, so 3.9 is stored as 3. The double case ignores u and stores value
  // unchanged.
  const unsigned u = static_cast<unsigned>(value);
  switch (dt) {
    case IgcDtBit1Id:
      IrsBitPtr<1>(p.bytePtr(), p.bitOffset())[0] = static_cast<int>(u);
      break;
    case IgcDtBit2Id:
      IrsBitPtr<2>(p.bytePtr(), p.bitOffset())[0] = static_cast<int>(u);
      break;
    case IgcDtBit4Id:
      IrsBitPtr<4>(p.bytePtr(), p.bitOffset())[0] = static_cast<int>(u);
      break;
    case IgcDtBit8Id:
      *p.bytePtr() = static_cast<uint8_t>(u);
      break;
    case IgcDtBit16Id: {
      const uint16_t w = static_cast<uint16_t>(u);
      std::memcpy(p.bytePtr(), &w, 2);
      break;
    }
    case IgcDtDoubleId:
      std::memcpy(p.bytePtr(), &value, 8);
      break;
    default:
      break;
  }
  rec.end();
}

// A plain raster of the type whose pixels are given row by row, every
// pixel's samples in storage order.
inline IrsRas rasterOf(IrsPixelType t, int w, int h, const std::vector<double>& samples, IgcXY at = {}) {
  // samples must hold at least w * h * n values. With w = 2 and n = 3, pixel (1, 1) starts at
  // index (1 * 2 + 1) * 3 = 9.
  IrsRas v = IrsCreateRasRaster(IrsRasSpec(t, IgcRect(at.x, at.y, at.x + w, at.y + h)));
  const int n = t.numComponents();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < n; ++k) putRaw(v, at.x + x, at.y + y, k, samples[static_cast<size_t>((y * w + x) * n + k)]);
  v.buf()->markHasContents();
  return v;
}

inline std::vector<double> samplesOf(const IrsRasConst& v) {
  std::vector<double> out;
  const IgcRect r = v.rect();
  const int n = v.pixelType().numComponents();
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = r.x0; x < r.x1; ++x)
      for (int k = 0; k < n; ++k) out.push_back(getRaw(v, x, y, k));
  return out;
}

// A cursor over a byte vector.
inline IrsConvCursor cursor(std::vector<uint8_t>& bytes, std::ptrdiff_t step, int bitOffset = 0) {
  // The cursor points into the vector's own storage, so the vector must outlive it and must not be
  // resized meanwhile.
  return IrsConvCursor{bytes.data(), bitOffset, step};
}

inline IrsConvStep stepOf(IrsConvStepFn fn, Irs::Map map, int components = 0) {
  IrsConvStep s;
  s.fn = fn;
  s.map = map;
  s.components = components;
  s.intoDestination = 1;
  return s;
}

}  // namespace IrsConvTest
