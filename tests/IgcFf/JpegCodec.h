#pragma once
// Shared by the JPEG codec's tests: rasters from sample bytes and back,
// files written through the writer codec and read through the reader codec.

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <cstdint>
#include <string>
#include <vector>

#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfJpegCompressor.h"
#include "IgcFf/IgcFfJpegDecompressor.h"
#include "IgcFf/Jpeg/Support/IgcJpegTestFiles.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsRas.h"

namespace JpegCodecTest {

using Bytes = std::vector<std::uint8_t>;

const std::string kConvert = "/usr/bin/convert-im6.q16";
const std::string kIdentify = "/usr/bin/identify-im6.q16";

// A peer's command, which must succeed; its output.
inline std::string runPeer(const std::string& command) {
  std::string out;
  EXPECT_EQ(PictavoTest::runCommand(command, &out), 0) << command << "\n" << out;
  return out;
}

// A raster of type over rect filled with samples (interleaved, whole rows).
inline IrsRas rasterOf(Irs::PixelTypeId type, const IgcRect& rect, const Bytes& samples, bool alpha = false) {
  IrsRas v = IrsCreateRas(IrsRasSpec(type, rect), alpha);
  const int comps = v.pixelType().numColorComponents();
  const int w = rect.x1 - rect.x0, h = rect.y1 - rect.y0;
  IrsBufWriteAccess<unsigned char> acc;
  acc.openWhole(v);
  std::size_t i = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < comps; ++k) acc.ptr()[y * acc.rowInc() + x * acc.pixelInc() + k] = samples[i++];
  return v;
}

// The colour samples of a raster, interleaved, in rows.
inline Bytes samplesOf(const IrsRasConst& v) {
  Bytes out;
  const IgcRect r = v.rect();
  if (!v.buffer() || r.isEmpty()) return out;
  const int comps = v.pixelType().numColorComponents();
  IrsBufReadAccess<unsigned char> acc;
  acc.openWhole(v);
  for (int y = 0; y < r.y1 - r.y0; ++y)
    for (int x = 0; x < r.x1 - r.x0; ++x)
      for (int k = 0; k < comps; ++k) out.push_back(acc.ptr()[y * acc.rowInc() + x * acc.pixelInc() + k]);
  return out;
}

// Options of a save: size, pixel type, quality and any more keys put later.
inline IgcSmartPointer<IgcBag> saveOptions(int w, int h, Irs::PixelTypeId type, int quality = 75) {
  IgcSmartPointer<IgcBag> b = IgcBag::create();
  b->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(w, h)));
  b->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), IrsPixelType(type)));
  b->put(new IgcBagItem_int(IgcKey_JpegQuality::id(), quality));
  return b;
}

// The image written into memory in strips of `strip` rows.
inline Bytes encodeToMemory(const IgcBag* options, Irs::PixelTypeId type, const Bytes& samples, int w, int h,
                            int strip = 64) {
  IgcFfJpegCompressor c(IgcSmartPointer<IgcAllocator>(), options);
  const int comps = IrsPixelType(type).numColorComponents();
  for (int y = 0; y < h; y += strip) {
    const int y1 = std::min(h, y + strip);
    Bytes part(samples.begin() + static_cast<std::ptrdiff_t>(y) * w * comps,
               samples.begin() + static_cast<std::ptrdiff_t>(y1) * w * comps);
    c.writeRaster(rasterOf(type, IgcRect(0, y, w, y1), part));
  }
  IgcSmartPointer<IgcBufBase> out = c.destinationBuffer();
  return out ? Bytes(out->data(), out->data() + out->byteLength()) : Bytes();
}

// The same into a new file at path.
inline void encodeToFile(const std::string& path, const IgcBag* options, Irs::PixelTypeId type, const Bytes& samples,
                         int w, int h) {
  IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeCreate);
  IgcFfJpegCompressor c(f.get(), options);
  c.writeRaster(rasterOf(type, IgcRect(0, 0, w, h), samples));
}

inline IgcSmartPointer<IgcFileRaw> openRead(const std::string& path) {
  return IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
}

// A smooth image with some texture (no sample wraps around).
inline Bytes smooth(int w, int h, int comps) {
  Bytes out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < comps; ++k)
        out.push_back(static_cast<std::uint8_t>(127.5 + 100 * std::sin(x * 0.05 + k) * std::cos(y * 0.04 - k) +
                                                20 * std::sin((x + y) * 0.3)));
  return out;
}

// PSNR of b against a (8-bit samples), in dB.
inline double psnr(const Bytes& a, const Bytes& b) {
  double se = 0;
  for (std::size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

}  // namespace JpegCodecTest
