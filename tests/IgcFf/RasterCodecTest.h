#pragma once
// Shared by the tests of the BMP, PCX, PICT and Scitex CT codecs: files made
// from bytes, rasters made from and read back as packed samples, peer runs.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcPathName.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsRas.h"
#include "Irs/IrsRasSpec.h"
#include "TestFiles.h"

namespace RasterTest {

inline const std::string kConvert = "/usr/bin/convert-im6.q16";

inline std::string le16(unsigned v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
inline std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
inline std::string be16(unsigned v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
inline std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

inline IgcSmartPointer<IgcFileRaw> openRead(const std::string& path) {
  return IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
}
inline IgcSmartPointer<IgcFileRaw> openCreate(const std::string& path) {
  return IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeCreate);
}

// The command's output (with its messages, unless it redirects them); a
// failure of the command fails the test. Redirections inside the command
// keep their streams.
inline std::string run(const std::string& command) {
  std::string out;
  EXPECT_EQ(PictavoTest::runCommand("{ " + command + "; }", &out), 0) << command << "\n" << out;
  return out;
}

// The samples of the view's components in storage order, pixel after pixel
// (with the components reordered by order when given: indices into the
// pixel, e.g. {2, 1, 0} gives red, green, blue of "BGR").
inline std::string samplesOf(const IrsRasConst& ras, std::initializer_list<int> order = {}) {
  IrsBufReadAccess<unsigned char> acc;
  acc.openWhole(ras);
  const IgcRect r = ras.rect();
  const int comps = ras.pixelType().numColorComponents();
  std::string out;
  for (int y = 0; y < r.y1 - r.y0; ++y)
    for (int x = 0; x < r.x1 - r.x0; ++x) {
      const unsigned char* p = acc.ptr() + y * acc.rowInc() + x * acc.pixelInc();
      if (order.size() == 0)
        for (int k = 0; k < comps; ++k) out.push_back(static_cast<char>(p[k]));
      else
        for (int k : order) out.push_back(static_cast<char>(p[k]));
    }
  return out;
}

// Red, green and blue of every pixel of a "BGR", "RGB" or "BW" view.
inline std::string rgbOf(const IrsRasConst& ras) {
  const IrsPixelType t = ras.pixelType();
  if (t == IrsPixelType(Irs::BGR)) return samplesOf(ras, {2, 1, 0});
  if (t == IrsPixelType(Irs::BW)) return samplesOf(ras, {0, 0, 0});
  return samplesOf(ras, {0, 1, 2});
}

// A w x h "RGB" raster at (0, y0) from packed red, green, blue bytes.
inline IrsRas rgbRaster(const std::string& rgb, int w, int h, int y0 = 0) {
  IrsRas v = IrsCreateRas(IrsRasSpec(Irs::RGB, IgcRect(0, y0, w, y0 + h)), false);
  IrsBufWriteAccess<unsigned char> acc;
  acc.openWhole(v);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k)
        acc.ptr()[y * acc.rowInc() + x * acc.pixelInc() + k] = static_cast<unsigned char>(rgb[(std::size_t{3} * (y * w + x)) + k]);
  return v;
}

// Packed red, green, blue bytes of a w x h picture that differs in every
// pixel and uses every byte value.
inline std::string pattern(int w, int h) {
  std::string s;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) s.push_back(static_cast<char>(x * 37 + y * 101 + k * 53 + (x * y) % 7));
  return s;
}

// The peer's raw red, green, blue bytes of a file (its first image).
inline std::string peerRgb(const std::string& path, const std::string& dir) {
  const std::string out = dir + "/peer.rgb";
  run(kConvert + " '" + path + "[0]' -depth 8 rgb:" + out);
  return PictavoTest::readFile(out);
}

// The packed RGB bytes a netpbm reader gives for a file: its output as PPM.
inline std::string netpbmRgb(const std::string& reader, const std::string& path);

// A binary PPM of packed RGB bytes.
inline std::string ppm(const std::string& rgb, int w, int h) {
  return "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" + rgb;
}
// The pixel bytes of a binary PPM or PGM (maxval 255) as packed RGB.
inline std::string pnmRgb(const std::string& pnm) {
  std::size_t at = 0;
  int fields = 0;
  const bool gray = pnm.compare(0, 2, "P5") == 0;
  while (fields < 4 && at < pnm.size()) {
    while (at < pnm.size() && std::isspace(static_cast<unsigned char>(pnm[at]))) ++at;
    if (pnm[at] == '#') {
      while (at < pnm.size() && pnm[at] != '\n') ++at;
      continue;
    }
    while (at < pnm.size() && !std::isspace(static_cast<unsigned char>(pnm[at]))) ++at;
    ++fields;
  }
  if (at + 1 > pnm.size()) return {};
  std::string data = pnm.substr(at + 1);
  if (!gray) return data;
  std::string rgb;
  for (char c : data) rgb += std::string(3, c);
  return rgb;
}

// Red, green, blue of the whole image of the file, read by a Codec in two
// bands split unevenly, the lower one first (codecs with row tables take
// the upper one from their recorded starts); empty, with a failure, when
// the codec throws. detected: what Codec::detect must answer.
template <class Codec>
std::string readBands(const std::string& path, bool detected = true) {
  try {
    IgcSmartPointer<IgcFileRaw> f = openRead(path);
    EXPECT_EQ(Codec::detect(f.get()), detected);
    Codec codec;
    codec.open(f.get());
    const std::string rest = rgbOf(codec.readRows(9, 1 << 30));
    return rgbOf(codec.readRows(0, 9)) + rest;
  } catch (IgcException* e) {
    IgcExceptionPtr held(e);
    ADD_FAILURE() << e->description();
    return {};
  }
}

// Whether bands read by eight threads at once from one codec over the file
// (each thread a band, the lower ones first) hold what one thread reads.
template <class Codec>
bool concurrentBandsMatch(const std::string& path, int height) {
  IgcSmartPointer<IgcFileRaw> f = openRead(path);
  Codec shared, alone;
  shared.open(f.get());
  alone.open(f.get());
  const int band = (height + 7) / 8;
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] { got[t] = rgbOf(shared.readRows(height - band * (t + 1), height - band * t)); });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 8; ++t)
    if (got[t] != rgbOf(alone.readRows(height - band * (t + 1), height - band * t))) return false;
  return true;
}

// Where two sample strings first differ, for failure messages.
inline std::string firstDiff(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  if (i == a.size() && i == b.size()) return "equal";
  auto at = [&](const std::string& s) { return i < s.size() ? std::to_string(static_cast<unsigned char>(s[i])) : "end"; };
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference at byte " +
         std::to_string(i) + ": " + at(a) + " and " + at(b);
}

inline std::string netpbmRgb(const std::string& reader, const std::string& path) {
  return pnmRgb(run(reader + " '" + path + "' 2>/dev/null | ppmtoppm 2>/dev/null"));
}

}  // namespace RasterTest
