#pragma once
// Shared by the image files' peer tests: files opened into images, levels
// read through the image's head state, and comparisons with the samples a
// peer decodes (netpbm rasters of red, green and blue).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "IgcIo/IgcFileRaw.h"
#include "ImfCore/ImfImage.h"
#include "ImfCore/Support/ImfTestChain.h"
#include "IgcWork/IgcWaiter.h"
#include "IgcWork/IgcWorkScheduler.h"
#include "ImfFile/ImfFileLayer.h"
#include "ImfFile/ImfFileOpen.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsSwitch.h"
#include "TestFiles.h"
#include "TestPnm.h"

namespace imffiletest {

using PictavoTest::Pnm;

inline const std::string kConvert = "/usr/bin/convert-im6.q16";

// The command's output; a failure fails the test.
inline std::string sh(const std::string& cmd) {
  std::string out;
  EXPECT_EQ(PictavoTest::runCommand(cmd, &out), 0) << cmd << "\n" << out;
  return out;
}

// The image of a file, through the probes.
inline IgcSmartPointer<ImfImage> openImage(const std::string& path) {
  IgcSmartPointer<IgcFileRaw> raw = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
  IgcSmartPointer<ImfFile> f = ImfFileOpen(raw.get());
  return ImfFileOpenImage(f.get());
}

// The file of a path, through the probes.
inline IgcSmartPointer<ImfFile> openFile(const std::string& path) {
  IgcSmartPointer<IgcFileRaw> raw = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
  return ImfFileOpen(raw.get());
}

// The description of an engine exception escaping a call, or "".
template <class F>
std::string failureOf(F&& f) {
  try {
    f();
  } catch (IgcException* e) {
    IgcExceptionPtr drop(e);
    return e->description();
  }
  return "";
}

// The red, green and blue samples ImageMagick decodes from a file (its
// first image), as a raster of w x h.
inline Pnm peerRgb(const std::string& path, int w, int h) {
  const std::string out = path + ".peer.rgb";
  sh(kConvert + " '" + path + "[0]' -depth 8 rgb:'" + out + "'");
  const std::string bytes = PictavoTest::readFile(out);
  Pnm p;
  EXPECT_EQ(bytes.size(), size_t(w) * size_t(h) * 3) << path;
  if (bytes.size() != size_t(w) * size_t(h) * 3) return p;
  p.width = w;
  p.height = h;
  p.channels = 3;
  p.maxval = 255;
  p.bytes.assign(bytes.begin(), bytes.end());
  return p;
}

// The largest difference between a raster and a netpbm raster of its size.
inline int maxDifference(const IrsRas& got, const Pnm& p) {
  // Samples in red, green, blue memory order, whatever type the file reads as.
  IrsRas r = IrsCreateRas(IrsRasSpec(IrsPixelType(Irs::RGB), got.rect(), got.scale()));
  r.convert(got);
  EXPECT_EQ(r.rect().size(), IgcXY(p.width, p.height));
  if (r.rect().size() != IgcXY(p.width, p.height)) return 256;
  IrsBufReadAccess<unsigned char> acc;
  acc.open(r, r.rect());
  int worst = 0;
  const IgcXY inc = acc.increments();
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      for (int c = 0; c < 3; ++c) {
        const unsigned char v = acc.ptr()[int64_t(y) * inc.y + int64_t(x) * inc.x + c];
        const int d = std::abs(int(v) - int(p.bytes[(size_t(y) * p.width + x) * 3 + c]));
        if (d > worst) worst = d;
      }
  return worst;
}

// A 2:1 mean reduction of a netpbm raster (halves rounded up).
inline Pnm reduce(const Pnm& p) {
  Pnm q;
  q.width = p.width / 2;
  q.height = p.height / 2;
  q.channels = 3;
  q.maxval = 255;
  q.bytes.resize(size_t(q.width) * q.height * 3);
  for (int y = 0; y < q.height; ++y)
    for (int x = 0; x < q.width; ++x)
      for (int c = 0; c < 3; ++c) {
        int s = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx) s += p.bytes[(size_t(2 * y + dy) * p.width + 2 * x + dx) * 3 + c];
        q.bytes[(size_t(y) * q.width + x) * 3 + c] = uint8_t((s + 2) / 4);
      }
  return q;
}

// The image's level at a scale (the whole of it, w x h at full resolution:
// a level of the even part, for comparing with reduce).
inline IrsRas readLevel(ImfImage& image, double scale, int w, int h) {
  IgcSmartPointer<ImfImageState> s = image.headState();
  return imftest::readRect(s.get(), IgcRect(0, 0, int32_t(w * scale), int32_t(h * scale)), scale);
}

// Rows [y0, y1) of a netpbm raster.
inline Pnm rowsOf(const Pnm& p, int y0, int y1) {
  Pnm q = p;
  q.height = y1 - y0;
  q.bytes.assign(p.bytes.begin() + ptrdiff_t(y0) * p.width * p.channels,
                 p.bytes.begin() + ptrdiff_t(y1) * p.width * p.channels);
  return q;
}

// The bytes with count bits flipped at places from a seeded sequence, at
// or after from.
inline std::string flipBits(std::string bytes, uint32_t seed, int count, size_t from = 0) {
  for (int i = 0; i < count && bytes.size() > from; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[from + seed % (bytes.size() - from)] ^= char(1 << (seed >> 29));
  }
  return bytes;
}

// Whether opening a file into an image, or reading its whole full
// resolution, fails (with an engine exception: anything else escapes).
inline bool openOrTilesFail(const std::string& path) {
  bool failed = false;
  const std::string err = failureOf([&] {
    IgcSmartPointer<ImfImage> image = openImage(path);
    IgcSmartPointer<ImfImageState> s = image->headState();
    IgcSmartPointer<ImfRasSupplier> sup = s->supplierFor(IrsRasSpec(s->pixelType(), s->props().bounds(), 1.0));
    if (!sup) {
      failed = true;
      return;
    }
    IgcWaiter w(sup.get());
    failed = !w.wait(IgcPriRank::class3Half) || w.exception() || s->failure();
  });
  return failed || !err.empty();
}

// The image's full resolution equals the peer's samples; its half and
// quarter are the 2:1 mean reductions within 1; no tile failed.
inline void expectLevels(ImfImage& image, const Pnm& full, int w, int h) {
  EXPECT_EQ(maxDifference(readLevel(image, 1.0, w, h), full), 0);
  const Pnm half = reduce(full);
  EXPECT_LE(maxDifference(readLevel(image, 0.5, w, h), half), 1);
  EXPECT_LE(maxDifference(readLevel(image, 0.25, w, h), reduce(half)), 1);
  EXPECT_EQ(image.headState()->failure(), nullptr);
}

// A damaged copy of a file: what was done, its bytes, and whether the open
// or the tiles must fail (else: only no crash).
struct Damage {
  const char* what;
  std::string bytes;
  bool mustFail;
};

// Writes each damaged copy beside the file and opens and reads it.
inline void expectDamagedFilesFail(const std::string& good, const std::vector<Damage>& damages) {
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    const std::string path = good + "." + d.what;
    PictavoTest::writeFile(path, d.bytes);
    imftest::SchedulerScope workers(4);
    const bool failed = openOrTilesFail(path);
    if (d.mustFail) {
      EXPECT_TRUE(failed);
    }
  }
}

// Runs f(sample pointer as T*, increments) over the view's plane.
template <class F>
void withPlane(const IrsRasConst& view, bool write, F&& f) {
  IrsSwitchDataTypeNo124(view.pixelType().dataType(), [&](auto tag) {
    using T = typename IrsSampleKindOf<decltype(tag)::value>::type;
    if (write) {
      IrsBufWriteAccess<T> a;
      a.openWhole(view);
      f(a.ptr(), a.increments());
    } else {
      IrsBufReadAccess<T> a;
      a.openWhole(view);
      f(const_cast<T*>(a.ptr()), a.increments());
    }
  });
}

// The samples of one plane that differ (or -1 when the shapes differ).
inline int planeDifferences(const IrsRasConst& a, const IrsRasConst& b) {
  if (a.pixelType().id() != b.pixelType().id() || a.rect() != b.rect()) return -1;
  const IgcXY size = a.rect().size();
  const int n = a.pixelType().numComponents();
  int differ = 0;
  withPlane(a, false, [&](auto* pa, IgcXY ia) {
    withPlane(b, false, [&](auto* pb, IgcXY ib) {
      for (int y = 0; y < size.y; ++y)
        for (int x = 0; x < size.x; ++x)
          for (int c = 0; c < n; ++c) {
            const auto sa = pa[int64_t{y} * ia.y + int64_t{x} * ia.x + c];
            const auto sb = pb[int64_t{y} * ib.y + int64_t{x} * ib.x + c];
            if (std::memcmp(&sa, &sb, sizeof(sb)) != 0) ++differ;
          }
    });
  });
  return differ;
}

// Colour and alpha planes the same, bit for bit.
inline int differences(const IrsRasConst& a, const IrsRasConst& b) {
  const int colour = planeDifferences(a, b);
  if (colour != 0) return colour;
  if (a.usesAlpha() != b.usesAlpha()) return -1;
  return a.usesAlpha() ? planeDifferences(a.alpha(), b.alpha()) : 0;
}

// The fixture of the image files' peer tests: the layer started, a folder.
class PeerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ImfFileLayer::grab(); }
  // The workers settle before the layer stops the scheduler, whose stop
  // drops the messages that free what the tests made.
  static void TearDownTestSuite() {
    IgcWorkScheduler::instance().waitUntilSettled(20000);
    ImfFileLayer::release();
  }

  PictavoTest::TempDir dir_;
};

}  // namespace imffiletest
