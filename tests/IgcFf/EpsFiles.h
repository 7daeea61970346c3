#pragma once
// EPS files for the EPS codec's tests: rasters with a pattern, files written
// by our writer in bands, whole images read back by our reader, and raw
// samples in pixel order.

#include <functional>
#include <string>
#include <vector>

#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfEpsReader.h"
#include "IgcFf/IgcFfEpsWriter.h"
#include "Irs/IrsBagItems.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsRas.h"
#include "Irs/IrsRasSpec.h"

namespace EpsTest {

// A w x h raster of an 8-bit type whose sample k of pixel (x, y) is
// value(x, y, k).
template <class F>
IrsRas filled(Irs::PixelTypeId type, int w, int h, F value) {
  IrsRas v = IrsCreateRas(IrsRasSpec(type, IgcRect(0, 0, w, h)), false);
  const int comps = v.pixelType().numColorComponents();
  IrsBufWriteAccess<unsigned char> acc;
  acc.openWhole(v);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < comps; ++k)
        acc.ptr()[y * acc.rowInc() + x * acc.pixelInc() + k] = static_cast<unsigned char>(value(x, y, k));
  acc.end();
  return v;
}

// A pattern that takes every byte value, 0x0A (a line feed) first.
inline IrsRas patterned(Irs::PixelTypeId type, int w, int h) {
  return filled(type, w, h, [](int x, int y, int k) { return 10 + x * 37 + y * 101 + k * 53; });
}

// Samples that change slowly (for lossy encodings).
inline IrsRas smooth(Irs::PixelTypeId type, int w, int h) {
  return filled(type, w, h, [w, h](int x, int y, int k) { return 20 + (x * 90 / w) + (y * 80 / h) + k * 20; });
}

// The samples of ras in pixel order, after conversion to type.
inline std::vector<unsigned char> samples(const IrsRasConst& ras, Irs::PixelTypeId type) {
  IrsRas c = IrsRas(ras).duplicate(type);
  IrsBufReadAccess<unsigned char> acc;
  acc.openWhole(c);
  const int comps = c.pixelType().numColorComponents();
  std::vector<unsigned char> out;
  const IgcRect r = c.rect();
  for (int y = 0; y < r.y1 - r.y0; ++y)
    for (int x = 0; x < r.x1 - r.x0; ++x)
      for (int k = 0; k < comps; ++k) out.push_back(acc.ptr()[y * acc.rowInc() + x * acc.pixelInc() + k]);
  return out;
}

// Save options for an image of src's type and size at dpi.
inline IgcSmartPointer<IgcBag> options(const IrsRasConst& src, int encoding, double dpi = 72) {
  IgcSmartPointer<IgcBag> b = IgcBag::create();
  const IgcRect r = src.rect();
  b->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), src.pixelType()));
  b->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(r.x1 - r.x0, r.y1 - r.y0)));
  b->put(new IgcBagItem_IgcFXY(IgcKey_ImageDpi::id(), IgcFXY(dpi, dpi)));
  b->put(new IgcBagItem_int(IgcKey_EpsEncoding::id(), encoding));
  return b;
}

// Writes src to path in bands of bandRows rows.
inline void write(const std::string& path, const IrsRasConst& src, const IgcBag* opts, int bandRows = 64) {
  IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeTruncate);
  IgcFfEpsWriter w(f.get(), opts);
  const IgcRect r = src.rect();
  for (int y = r.y0; y < r.y1; y += bandRows)
    w.writeRows(IrsRasConst(src, IgcRect(r.x0, y, r.x1, std::min(r.y1, y + bandRows))));
}

// Every band of the reader, joined into one raster of the published type.
inline IrsRas readAll(IgcFfEpsReader& reader) {
  const IgcXY d = reader.dim();
  IrsRas whole = IrsCreateRas(IrsRasSpec(reader.pixelType(), IgcRect(0, 0, d.x, d.y)), false);
  for (;;) {
    IrsRas band = reader.readRows();
    if (band.isEmpty()) break;
    IrsRas(whole, band.rect()).copy(band);
  }
  return whole;
}

inline IrsRas readAll(const std::string& path, const IgcBag* opts = nullptr, int rowsPerCall = 64) {
  IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
  IgcFfEpsReader reader(f.get(), opts);
  reader.setRowsPerCall(rowsPerCall);
  return readAll(reader);
}

}  // namespace EpsTest
