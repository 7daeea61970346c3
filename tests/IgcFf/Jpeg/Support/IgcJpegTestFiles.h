#pragma once
// Fixtures of the JPEG tests: peer tools run at test time, files read and
// written, whole images decoded through the engine.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestPnm.h"
#include "Igc/IgcException.h"
#include "IgcFf/Jpeg/IgcJpegCompressor.h"
#include "IgcFf/Jpeg/IgcJpegDecompressor.h"
#include "IgcFf/Jpeg/IgcJpegDstMem.h"
#include "IgcFf/Jpeg/IgcJpegSrcMem.h"

namespace IgcJpegTest {

using Bytes = std::vector<std::uint8_t>;

using PictavoTest::TempDir;

inline Bytes readFile(const std::string& path) {
  std::string bytes = PictavoTest::readFile(path);
  return Bytes(bytes.begin(), bytes.end());
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline int run(const std::string& command, std::string* out = nullptr) { return PictavoTest::runCommand(command, out); }

// A P5 (one component) or P6 file of 8-bit samples.
inline void writePnm(const std::string& path, const Bytes& samples, int width, int height, int components) {
  PictavoTest::writePnm(path, samples, width, height, components);
}

// The samples of a binary PNM file (P5 or P6, maxval 255).
inline Bytes pnmSamples(const Bytes& pnm, int* width = nullptr, int* height = nullptr) {
  std::size_t pos = 2;
  int fields[3] = {};
  for (int& f : fields) {
    while (pos < pnm.size() && (pnm[pos] == ' ' || pnm[pos] == '\n' || pnm[pos] == '\r' || pnm[pos] == '\t')) ++pos;
    while (pos < pnm.size() && pnm[pos] >= '0' && pnm[pos] <= '9') f = f * 10 + (pnm[pos++] - '0');
  }
  ++pos;
  if (width) *width = fields[0];
  if (height) *height = fields[1];
  return Bytes(pnm.begin() + static_cast<std::ptrdiff_t>(std::min(pos, pnm.size())), pnm.end());
}

// djpeg's RGB of raw (libjpeg) CMYK samples.
inline Bytes cmykAsDjpegShowsIt(const Bytes& cmyk) {
  Bytes rgb;
  for (std::size_t i = 0; i + 3 < cmyk.size(); i += 4)
    for (int c = 0; c < 3; ++c)
      rgb.push_back(static_cast<std::uint8_t>(static_cast<double>(cmyk[i + c]) * cmyk[i + 3] / 255.0 + 0.5));
  return rgb;
}

// The whole image decoded by the engine, without fancy upsampling.
inline Bytes decodeAll(const Bytes& jpeg, int* components = nullptr, long* warnings = nullptr) {
  IgcJpegDecompressor d(new IgcJpegSrcMem(jpeg.data(), jpeg.size()));
  d.readHeader();
  d.start();
  const std::size_t row = static_cast<std::size_t>(d.outputWidth()) * static_cast<std::size_t>(d.outputComponents());
  Bytes out(row * static_cast<std::size_t>(d.outputHeight()));
  d.readRows(out.data(), static_cast<std::ptrdiff_t>(row), d.outputHeight(), out.size());
  d.finish();
  if (components) *components = d.outputComponents();
  if (warnings) *warnings = d.warnings();
  return out;
}

// An encoded test image made by the engine's compressor.
inline Bytes encode(const Bytes& samples, int width, int height, int components, J_COLOR_SPACE space, int quality,
                    bool adobe = true, int restartRows = 0, bool progressive = false) {
  IgcSmartPointer<IgcJpegDstMem> dst(new IgcJpegDstMem);
  IgcJpegCompressor c(dst.get());
  c.setImage(width, height, components, space);
  c.setQuality(quality);
  c.setAdobeMarker(adobe);
  c.setRestartRows(restartRows);
  if (progressive) jpeg_simple_progression(c.cinfo());
  c.start();
  c.writeRows(samples.data(), width * components, height);
  c.finish();
  const auto bytes = dst->take();
  return Bytes(bytes.begin(), bytes.end());
}

// A smooth test pattern with some detail, `components` samples a pixel.
inline Bytes pattern(int width, int height, int components) {
  Bytes out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * static_cast<std::size_t>(components));
  std::size_t i = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < components; ++c)
        out[i++] = static_cast<std::uint8_t>((x * (3 + c) + y * (5 - c) + ((x * y) >> (c + 2)) + c * 40) & 0xFF);
  return out;
}

// The text of a thrown engine exception, or "" when f returns.
template <class F>
std::string thrownText(F&& f) {
  try {
    f();
  } catch (IgcException* e) {
    IgcExceptionPtr hold(e);
    return e->description();
  }
  return "";
}

// The tables a stream's DQT and DHT segments define before its first scan:
// "Q<n>" for a quantization table, "DC<n>" and "AC<n>" for Huffman tables.
inline std::set<std::string> definedTables(const std::uint8_t* s, std::size_t size) {
  std::set<std::string> out;
  std::size_t i = 2;
  while (i + 4 <= size && s[i] == 0xFF && s[i + 1] != 0xDA && s[i + 1] != 0xD9) {
    const std::size_t end = i + 2 + (static_cast<std::size_t>(s[i + 2]) << 8 | s[i + 3]);
    for (std::size_t j = i + 4; j < end && end <= size;) {
      const int kind = s[j] >> 4, no = s[j] & 15;
      if (s[i + 1] == 0xDB) {
        out.insert("Q" + std::to_string(no));
        j += 1 + 64 * (kind ? 2 : 1);
      } else if (s[i + 1] == 0xC4) {
        out.insert((kind ? "AC" : "DC") + std::to_string(no));
        std::size_t codes = 0;
        for (int k = 1; k <= 16 && j + k < size; ++k) codes += s[j + k];
        j += 17 + codes;
      } else {
        break;
      }
    }
    i = end;
  }
  return out;
}

// The parts of a whole stream after its SOI: each marker segment's code and
// body (none for markers without a length), and after each scan header the
// entropy-coded data as a part of code 0 (restart markers kept in it).
struct Part {
  int code;
  Bytes body;
  bool operator==(const Part&) const = default;
};
inline std::vector<Part> streamParts(const Bytes& j) {
  std::vector<Part> out;
  std::size_t i = 2;
  while (i + 1 < j.size() && j[i] == 0xFF) {
    while (i < j.size() && j[i] == 0xFF) ++i;
    if (i >= j.size()) break;
    const int m = j[i++];
    if (m == 0xD9) {
      out.push_back({m, {}});
      break;
    }
    if (i + 2 > j.size()) break;
    const std::size_t len = static_cast<std::size_t>(j[i] << 8 | j[i + 1]);
    const std::size_t end = std::min(j.size(), i + len);
    out.push_back({m, Bytes(j.begin() + static_cast<std::ptrdiff_t>(i + 2), j.begin() + static_cast<std::ptrdiff_t>(end))});
    i = end;
    if (m != 0xDA) continue;
    Part data{0, {}};
    while (i + 1 < j.size() && !(j[i] == 0xFF && j[i + 1] != 0x00 && (j[i + 1] < 0xD0 || j[i + 1] > 0xD7)))
      data.body.push_back(j[i++]);
    out.push_back(std::move(data));
  }
  return out;
}

// The parts with DQT and DHT segments that follow one another joined into one.
inline std::vector<Part> joinedTables(std::vector<Part> parts) {
  std::vector<Part> out;
  for (Part& p : parts) {
    if (!out.empty() && out.back().code == p.code && (p.code == 0xDB || p.code == 0xC4))
      out.back().body.insert(out.back().body.end(), p.body.begin(), p.body.end());
    else
      out.push_back(std::move(p));
  }
  return out;
}

}  // namespace IgcJpegTest
