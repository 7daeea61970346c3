// Decoding through the engine's decompressor: damaged and crafted streams,
// restart points, expectations against the destination, ICC markers and the
// life of installed sources.

#include "IgcFf/Jpeg/IgcJpegDecompressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "Igc/IgcLogEvent.h"
#include "Igc/IgcLogRing.h"

#include "IgcFf/Jpeg/Support/IgcJpegTestFiles.h"

using namespace IgcJpegTest;

namespace {

std::string fixture(const char* name) {
  const std::string path = std::string(IGCJPEG_FIXTURES) + "/" + name;
  if (!std::filesystem::exists(path)) throw std::runtime_error("missing fixture " + path);
  return path;
}

// Counts its deletions, to see who frees an installed source.
struct CountingSrc : IgcJpegSrcMem {
  CountingSrc(const Bytes& b, int* deleted) : IgcJpegSrcMem(b.data(), b.size()), deleted_(deleted) {}
  ~CountingSrc() override { ++*deleted_; }
  int* deleted_;
};

}  // namespace

// Streams refused while their header is read: the documented text, nothing
// written into the destination, the decompressor dead afterwards.
TEST(IgcJpegDecompressor, DamagedHeadersAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* file;
    const char* text;
  } cases[] = {
      {"empty.jpg", "Internal Logic Error: Not a JPEG file: starts with 0xff 0xd9"},
      {"no-soi.jpg", "Internal Logic Error: Not a JPEG file: starts with 0xff 0xe0"},
      {"truncated-header.jpg", "Internal Logic Error: Bogus marker length"},
      {"app0-past-end.jpg", "Internal Logic Error: JPEG datastream contains no image"},
      {"dqt-past-end.jpg", "Internal Logic Error: Bogus DQT index 15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes jpeg = readFile(fixture(c.file));
    int deleted = 0;
    IgcJpegDecompressor d(new CountingSrc(jpeg, &deleted));
    EXPECT_EQ(thrownText([&] { d.readHeader(); }), c.text);
    EXPECT_FALSE(d.alive());
    EXPECT_EQ(deleted, 1);  // the error destroyed the object and its source
    Bytes dst(1024, 0xA5);
    EXPECT_NE(thrownText([&] { d.readRows(dst.data(), 16, 16, dst.size()); }), "");
    EXPECT_EQ(dst, Bytes(1024, 0xA5));
  }
}

// A stream cut short in its data, or without EOI, decodes to its end with
// libjpeg's end-of-data warning.
TEST(IgcJpegDecompressor, StreamsCutShortInTheirDataDecodeWithAWarning) {
  const Bytes whole = decodeAll(readFile(fixture("small.jpg")));
  for (const char* file : {"truncated-data.jpg", "no-eoi.jpg"}) {
    SCOPED_TRACE(file);
    long warnings = 0;
    const Bytes got = decodeAll(readFile(fixture(file)), nullptr, &warnings);
    EXPECT_GE(warnings, 1);
    ASSERT_EQ(got.size(), whole.size());
    if (std::string(file) == "no-eoi.jpg") {
      EXPECT_EQ(got, whole);
    }
  }
}

TEST(IgcJpegDecompressor, ExpectationsAndSmallDestinationsAreRefusedBeforeWriting) {
  const Bytes rgb = pattern(40, 30, 3);
  const Bytes jpeg = encode(rgb, 40, 30, 3, JCS_RGB, 90);
  const std::string refusal = "Internal Logic Error: Illegal operation attempted on encoded buffer";
  struct Case {
    int w, h, c;
  } wrong[] = {{41, 30, 3}, {40, 29, 3}, {40, 30, 1}, {40, 30, 4}};
  for (const Case& c : wrong) {
    IgcJpegDecompressor d(new IgcJpegSrcMem(jpeg.data(), jpeg.size()));
    d.readHeader();
    d.start();
    EXPECT_EQ(thrownText([&] { d.expect(c.w, c.h, c.c); }), refusal);
  }
  IgcJpegDecompressor d(new IgcJpegSrcMem(jpeg.data(), jpeg.size()));
  d.readHeader();
  d.start();
  d.expect(40, 30, 3);
  // One byte short of 30 rows, a stride below a row, no buffer.
  Bytes dst(40 * 3 * 30 - 1, 0x5A);
  EXPECT_EQ(thrownText([&] { d.readRows(dst.data(), 120, 30, dst.size()); }), refusal);
  EXPECT_EQ(thrownText([&] { d.readRows(dst.data(), 119, 2, dst.size()); }), refusal);
  EXPECT_EQ(thrownText([&] { d.readRows(nullptr, 120, 1, 120); }), refusal);
  EXPECT_EQ(dst, Bytes(dst.size(), 0x5A));
  EXPECT_EQ(d.nextRow(), 0);
  // 29 rows fit exactly.
  EXPECT_EQ(d.readRows(dst.data(), 120, 29, 29 * 120), 29);
}

// Resuming from a restart point yields exactly the rows the decode from the
// start gives from that row on, and the live decompressor goes on unchanged.
TEST(IgcJpegDecompressor, ResumingFromARestartPointGivesTheSameRows) {
  struct Case {
    const char* name;
    int w, h, comps;
    J_COLOR_SPACE space;
    int restartRows;
    bool fancy;
    int scale;
    bool progressive;
  } cases[] = {
      {"rgb 4:2:0", 77, 61, 3, JCS_RGB, 0, false, 1, false},
      {"rgb 4:2:0 fancy", 77, 61, 3, JCS_RGB, 0, true, 1, false},
      {"rgb restart markers", 64, 70, 3, JCS_RGB, 1, true, 1, false},
      {"rgb progressive", 77, 61, 3, JCS_RGB, 0, true, 1, true},
      {"rgb 1/2", 150, 140, 3, JCS_RGB, 0, false, 2, false},
      {"rgb 1/4 fancy", 300, 280, 3, JCS_RGB, 0, true, 4, false},
      {"gray", 33, 45, 1, JCS_GRAYSCALE, 0, false, 1, false},
      {"cmyk", 35, 41, 4, JCS_CMYK, 0, false, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes jpeg = encode(pattern(c.w, c.h, c.comps), c.w, c.h, c.comps, c.space, 80, true, c.restartRows, c.progressive);
    const int w = (c.w + c.scale - 1) / c.scale, h = (c.h + c.scale - 1) / c.scale;
    const std::size_t row = static_cast<std::size_t>(w) * static_cast<std::size_t>(c.comps);
    Bytes whole(row * static_cast<std::size_t>(h));
    {
      IgcJpegDecompressor d(new IgcJpegSrcMem(jpeg.data(), jpeg.size()));
      d.readHeader();
      d.setFancyUpsampling(c.fancy);
      d.setScaleDenom(c.scale);
      d.start();
      d.expect(w, h, c.comps);
      ASSERT_EQ(d.readRows(whole.data(), static_cast<std::ptrdiff_t>(row), h, whole.size()), h);
    }
    for (int at : {0, 1, 7, 8, 15, 16, 17, 31, 33, h - 1}) {
      SCOPED_TRACE(at);
      IgcSmartPointer<IgcJpegSrcMem> src(new IgcJpegSrcMem(jpeg.data(), jpeg.size()));
      IgcJpegDecompressor live(src.get());
      live.readHeader();
      EXPECT_EQ(live.progressive(), c.progressive);
      live.setFancyUpsampling(c.fancy);
      live.setScaleDenom(c.scale);
      live.start();
      Bytes head(row * static_cast<std::size_t>(at) + 1);
      ASSERT_EQ(live.readRows(head.data(), static_cast<std::ptrdiff_t>(row), at, head.size()), at);
      const IgcJpegRestartPoint point = live.restartPoint();
      EXPECT_EQ(point.row, at);
      auto resumed = IgcJpegDecompressor::resume(src->rewound(), point);
      EXPECT_EQ(resumed->nextRow(), at);
      const std::size_t rest = row * static_cast<std::size_t>(h - at);
      Bytes a(rest), b(rest);
      ASSERT_EQ(resumed->readRows(a.data(), static_cast<std::ptrdiff_t>(row), h, a.size()), h - at);
      ASSERT_EQ(live.readRows(b.data(), static_cast<std::ptrdiff_t>(row), h, b.size()), h - at);
      const Bytes want(whole.begin() + static_cast<std::ptrdiff_t>(row) * at, whole.end());
      EXPECT_TRUE(a == want);
      EXPECT_TRUE(b == want);
      resumed->finish();
      live.finish();
    }
  }
}

// Two ICC chunks are kept in order and set the flag; a 5000-byte APP2 of
// another kind is skipped whole, and the image still decodes.
TEST(IgcJpegDecompressor, IccChunksAreKeptAndOtherApp2MarkersSkipped) {
  const Bytes plain = encode(pattern(16, 16, 3), 16, 16, 3, JCS_RGB, 90);
  auto app2 = [](const Bytes& data) {
    Bytes m = {0xFF, 0xE2, static_cast<std::uint8_t>((data.size() + 2) >> 8), static_cast<std::uint8_t>(data.size() + 2)};
    m.insert(m.end(), data.begin(), data.end());
    return m;
  };
  auto icc = [](int seq, int count, std::size_t extra) {
    Bytes d = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, static_cast<std::uint8_t>(seq),
               static_cast<std::uint8_t>(count)};
    for (std::size_t i = 0; i < extra; ++i) d.push_back(static_cast<std::uint8_t>(seq * 31 + i));
    return d;
  };
  Bytes flashpix(5000, 0x11);
  std::memcpy(flashpix.data(), "FPXR", 5);
  Bytes jpeg(plain.begin(), plain.begin() + 2);
  for (const Bytes& m : {app2(icc(1, 2, 100)), app2(flashpix), app2(Bytes{1, 2, 3}), app2(icc(2, 2, 40))})
    jpeg.insert(jpeg.end(), m.begin(), m.end());
  jpeg.insert(jpeg.end(), plain.begin() + 2, plain.end());

  IgcJpegDecompressor d(new IgcJpegSrcMem(jpeg.data(), jpeg.size()));
  d.readHeader();
  EXPECT_TRUE(d.iccSeen());
  ASSERT_EQ(d.iccChunks().size(), 2u);
  EXPECT_EQ(d.iccChunks()[0], icc(1, 2, 100));
  EXPECT_EQ(d.iccChunks()[1], icc(2, 2, 40));
  d.start();
  Bytes out(16 * 16 * 3);
  EXPECT_EQ(d.readRows(out.data(), 48, 16, out.size()), 16);
  EXPECT_EQ(out, decodeAll(plain));
  EXPECT_EQ(d.warnings(), 0);  // each skipped marker ended where the next begins

  IgcJpegDecompressor none(new IgcJpegSrcMem(plain.data(), plain.size()));
  none.readHeader();
  EXPECT_FALSE(none.iccSeen());
}

// The decompressor's destroy drops the self reference of its engine source:
// the source goes when nothing else holds it, and stays while its maker does.
TEST(IgcJpegDecompressor, DestroyReleasesTheInstalledSource) {
  const Bytes jpeg = readFile(fixture("small.jpg"));
  int deleted = 0;
  {
    IgcJpegDecompressor d(new CountingSrc(jpeg, &deleted));
    d.readHeader();
    EXPECT_EQ(deleted, 0);
    d.destroy();
    EXPECT_EQ(deleted, 1);
    d.destroy();  // again: nothing
  }
  EXPECT_EQ(deleted, 1);
  IgcSmartPointer<CountingSrc> kept(new CountingSrc(jpeg, &deleted));
  {
    IgcJpegDecompressor d(kept.get());
    EXPECT_TRUE(kept->installed());
    EXPECT_EQ(kept->refCount(), 2);
  }
  EXPECT_FALSE(kept->installed());
  EXPECT_EQ(kept->refCount(), 1);
  EXPECT_EQ(deleted, 1);
}

// An engine exception raised by a source inside libjpeg comes out of the
// call as itself, after the decompressor is destroyed.
TEST(IgcJpegDecompressor, SourceExceptionsPassThroughTheGuard) {
  struct FailingSrc : IgcJpegSrcMem {
    FailingSrc() : IgcJpegSrcMem(nullptr, 0) {}
    bool fillInputBuffer(j_decompress_ptr) override { IgcThrowUnsupported(IgcHere, "read failed"); }
  };
  IgcJpegDecompressor d(new FailingSrc);
  bool unsupported = false;
  try {
    d.readHeader();
  } catch (IgcException* e) {
    IgcExceptionPtr hold(e);
    unsupported = dynamic_cast<IgcEx_Unsupported*>(e) != nullptr;
    EXPECT_STREQ(e->description(), "Unsupported: read failed");
  }
  EXPECT_TRUE(unsupported);
  EXPECT_FALSE(d.alive());
}

// The component counts and conversion pairs of the engine's table; libjpeg's
// own additions (gray to RGB, RGB to gray) are refused too, and PhotoYCC,
// whose conversions read three samples a pixel, needs three components.
TEST(IgcJpegDecompressor, ColourSpaceChecksUseLibjpegTexts) {
  const Bytes streams[] = {
      encode(pattern(16, 16, 1), 16, 16, 1, JCS_GRAYSCALE, 90),
      encode(pattern(16, 16, 2), 16, 16, 2, JCS_UNKNOWN, 90, false),
      encode(pattern(16, 16, 3), 16, 16, 3, JCS_RGB, 90),
  };
  const std::string bogus = "Internal Logic Error: Bogus JPEG colorspace";
  const std::string unsupported = "Internal Logic Error: Unsupported color conversion request";
  using S = IgcJpegColorSpace;
  struct Case {
    int components;
    S in, out;
    std::string text;
  } cases[] = {
      {3, S::MonoOpacity, S::Gray, bogus},
      {3, S::YCbCrOpacity, S::RGB, bogus},
      {1, S::PhotoYCC, S::RGB, bogus},
      {2, S::PhotoYCC, S::RGB, bogus},
      {1, S::PhotoYCC, S::PhotoYCC, bogus},
      {2, S::PhotoYCC, S::PhotoYCC, bogus},
      {3, S::PhotoYCC, S::CMYK, unsupported},
      {3, S::YCbCr, S::PhotoYCC, unsupported},
      {1, S::Gray, S::RGB, unsupported},
      {3, S::RGB, S::Gray, unsupported},
      {3, S::YCbCr, S::CMYK, unsupported},
      {2, S::MonoOpacity, S::RGB, unsupported},
      {3, S::PhotoYCC, S::RGB, ""},
      {3, S::PhotoYCC, S::PhotoYCC, ""},
      {3, S::YCbCr, S::Gray, ""},
      {3, S::YCbCr, S::RGB, ""},
      {3, S::RGB, S::RGB, ""},
      {1, S::Gray, S::Gray, ""},
      {2, S::MonoOpacity, S::Gray, ""},
      {2, S::Unknown, S::Unknown, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.components << ": " << int(c.in) << " to " << int(c.out));
    const Bytes& jpeg = streams[c.components - 1];
    IgcJpegDecompressor d(new IgcJpegSrcMem(jpeg.data(), jpeg.size()));
    d.readHeader();
    d.setJpegColorSpace(c.in);
    d.setOutputColorSpace(c.out);
    EXPECT_EQ(thrownText([&] { d.start(); }), c.text);
    if (!c.text.empty()) continue;
    // What starts decodes whole rows into a destination of its output size.
    const std::size_t row = static_cast<std::size_t>(d.outputWidth()) * static_cast<std::size_t>(d.outputComponents());
    Bytes out(row * 16);
    EXPECT_EQ(d.readRows(out.data(), static_cast<std::ptrdiff_t>(row), 16, out.size()), 16);
  }
}

// libjpeg's memory is bounded: a frame claiming 30000 x 30000 progressive
// samples (a 2.7 GB coefficient image) in a stream of a few hundred bytes is
// refused before anything is allocated for it.
TEST(IgcJpegDecompressor, HugeProgressiveFramesAreRefusedByTheMemoryBound) {
  Bytes jpeg = encode(pattern(16, 16, 3), 16, 16, 3, JCS_RGB, 75, true, 0, true);
  const unsigned char sof2[] = {0xFF, 0xC2};
  const auto sof = std::search(jpeg.begin(), jpeg.end(), std::begin(sof2), std::end(sof2));
  ASSERT_LT(sof + 9, jpeg.end());
  for (int k : {5, 7}) {  // height, then width, after the length and precision
    sof[k] = 30000 >> 8;
    sof[k + 1] = 30000 & 0xFF;
  }
  IgcJpegDecompressor d(new IgcJpegSrcMem(jpeg.data(), jpeg.size()));
  d.readHeader();
  EXPECT_EQ(d.width(), 30000);
  EXPECT_EQ(thrownText([&] { d.start(); }), "Internal Logic Error: Backing store not supported");
  EXPECT_FALSE(d.alive());
}

// A destination whose rows run backwards is refused before a row is decoded.
TEST(IgcJpegDecompressor, NegativeStridesAreRefusedUntouched) {
  const Bytes jpeg = encode(pattern(40, 30, 3), 40, 30, 3, JCS_RGB, 90);
  IgcJpegDecompressor d(new IgcJpegSrcMem(jpeg.data(), jpeg.size()));
  d.readHeader();
  d.start();
  Bytes dst(120 * 30, 0x5A);
  EXPECT_EQ(thrownText([&] { d.readRows(dst.data() + 120 * 29, -120, 30, 120); }),
            "Internal Logic Error: Illegal operation attempted on encoded buffer");
  EXPECT_EQ(thrownText([&] { d.readRows(dst.data() + 120 * 29, -120, 30, dst.size()); }),
            "Internal Logic Error: Illegal operation attempted on encoded buffer");
  EXPECT_EQ(dst, Bytes(dst.size(), 0x5A));
  EXPECT_EQ(d.nextRow(), 0);
}

// APP2 markers of 12 and 13 data bytes, too short for an ICC chunk's
// header even when they begin with its identifier, are skipped whole.
TEST(IgcJpegDecompressor, ShortApp2MarkersAreSkippedWhole) {
  const Bytes plain = encode(pattern(16, 16, 3), 16, 16, 3, JCS_RGB, 90);
  for (std::size_t n : {12u, 13u}) {
    SCOPED_TRACE(n);
    Bytes data = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1};
    data.resize(n);
    Bytes jpeg(plain.begin(), plain.begin() + 2);
    const Bytes marker = {0xFF, 0xE2, 0, static_cast<std::uint8_t>(n + 2)};
    jpeg.insert(jpeg.end(), marker.begin(), marker.end());
    jpeg.insert(jpeg.end(), data.begin(), data.end());
    jpeg.insert(jpeg.end(), plain.begin() + 2, plain.end());
    long warnings = -1;
    EXPECT_EQ(decodeAll(jpeg, nullptr, &warnings), decodeAll(plain));
    EXPECT_EQ(warnings, 0);
    IgcJpegDecompressor d(new IgcJpegSrcMem(jpeg.data(), jpeg.size()));
    d.readHeader();
    EXPECT_FALSE(d.iccSeen());
  }
}

// Finishing with rows left skips them and reads to the EOI.
TEST(IgcJpegDecompressor, FinishAfterHalfTheRows) {
  const Bytes jpeg = encode(pattern(40, 64, 3), 40, 64, 3, JCS_RGB, 90);
  IgcJpegDecompressor d(new IgcJpegSrcMem(jpeg.data(), jpeg.size()));
  d.readHeader();
  d.start();
  Bytes half(120 * 32);
  ASSERT_EQ(d.readRows(half.data(), 120, 32, half.size()), 32);
  EXPECT_EQ(thrownText([&] { d.finish(); }), "");
  EXPECT_TRUE(d.alive());
  EXPECT_EQ(d.warnings(), 0);
  EXPECT_EQ(d.nextRow(), 64);
}

// Space 6 decodes as libjpeg's unconverted samples run through the PhotoYCC
// formulas; with 2 x 1 chroma and no fancy upsampling, the merged rounding.
TEST(IgcJpegDecompressor, PhotoYccIsConvertedByTheEngine) {
  const int w = 5, h = 3;
  const Bytes jpeg = encode(pattern(w, h, 3), w, h, 3, JCS_RGB, 95);
  Bytes raw(w * h * 3);
  {
    IgcJpegDecompressor d(new IgcJpegSrcMem(jpeg.data(), jpeg.size()));
    d.readHeader();
    d.setJpegColorSpace(IgcJpegColorSpace::PhotoYCC);
    d.setOutputColorSpace(IgcJpegColorSpace::PhotoYCC);
    d.start();
    d.readRows(raw.data(), w * 3, h, raw.size());
  }
  IgcJpegDecompressor d(new IgcJpegSrcMem(jpeg.data(), jpeg.size()));
  d.readHeader();
  d.setJpegColorSpace(IgcJpegColorSpace::PhotoYCC);
  d.setOutputColorSpace(IgcJpegColorSpace::RGB);
  d.start();
  Bytes rgb(w * h * 3), want(w * h * 3);
  d.readRows(rgb.data(), w * 3, h, rgb.size());
  // The encoder's default 2 x 2 luma sampling: the merged conditions hold.
  IgcJpegColor::photoYccMergedToRgb(raw.data(), want.data(), w * h);
  EXPECT_EQ(rgb, want);
}

// The engine's two trace texts, as libjpeg formats them.
TEST(IgcJpegDecompressor, EngineMessagesAreFormattedByLibjpeg) {
  const Bytes jpeg = readFile(fixture("small.jpg"));
  IgcJpegDecompressor d(new IgcJpegSrcMem(jpeg.data(), jpeg.size()));
  j_common_ptr c = reinterpret_cast<j_common_ptr>(d.cinfo());
  char buf[JMSG_LENGTH_MAX];
  c->err->msg_code = IgcJpegMsgIccApp2;
  c->err->msg_parm.i[0] = 1;
  c->err->msg_parm.i[1] = 3;
  EXPECT_STREQ(IgcJpegFormat(c, buf), "ICC Profile APP2 marker: sequence number 1, number of chunks 3");
  c->err->msg_code = IgcJpegMsgUnknownApp2;
  c->err->msg_parm.i[0] = 4998;
  EXPECT_STREQ(IgcJpegFormat(c, buf), "Unknown APP2 marker (not ICC Profile), length 4998");
}

// Warnings reach the log at level 3 with the location "jerror.cpp"; below
// that they are only counted.
TEST(IgcJpegDecompressor, WarningsAreLoggedAtLevelThreeOnly) {
  const Bytes jpeg = readFile(fixture("truncated-data.jpg"));
  const int old = IgcLogLevel();
  for (int level : {3, 2}) {
    IgcLogSetLevel(level);
    IgcLogRing::clear();
    long warnings = 0;
    decodeAll(jpeg, nullptr, &warnings);
    EXPECT_GE(warnings, 1);
    std::ostringstream log;
    IgcLogRing::dump(log);
    const bool logged = log.str().find("Premature end of JPEG file") != std::string::npos;
    EXPECT_EQ(logged, level == 3) << log.str();
    if (level == 3) {
      EXPECT_NE(log.str().find("jerror.cpp"), std::string::npos) << log.str();
    }
  }
  IgcLogSetLevel(old);
  IgcLogRing::clear();
}

// Decompressors on different threads share nothing but constant tables.
TEST(IgcJpegDecompressor, DecompressorsOnSeveralThreadsDecodeAlike) {
  const Bytes jpeg = encode(pattern(200, 120, 3), 200, 120, 3, JCS_RGB, 75);
  const Bytes want = decodeAll(jpeg);
  Bytes got[4];
  std::thread threads[4];
  for (int i = 0; i < 4; ++i)
    threads[i] = std::thread([&, i] {
      for (int k = 0; k < 5; ++k) got[i] = decodeAll(jpeg);
    });
  for (std::thread& t : threads) t.join();
  for (const Bytes& g : got) EXPECT_TRUE(g == want);
}

// The memory estimate follows the geometry.
TEST(IgcJpegDecompressor, TotalSpaceGrowsWithTheImage) {
  std::size_t space[2] = {};
  const int sizes[2] = {64, 512};
  for (int i = 0; i < 2; ++i) {
    const Bytes jpeg = encode(pattern(sizes[i], sizes[i], 3), sizes[i], sizes[i], 3, JCS_RGB, 75);
    IgcJpegDecompressor d(new IgcJpegSrcMem(jpeg.data(), jpeg.size()));
    d.readHeader();
    d.start();
    space[i] = d.totalSpace();
  }
  // At least one iMCU row (16 rows of luma at 4:2:0) more for the wider image.
  EXPECT_GT(space[0], 64u * 16);
  EXPECT_GE(space[1], space[0] + 448u * 16);
}

// Streams with bytes changed or cut at random: each either decodes into the
// destination it was checked against or is refused with an engine
// exception; nothing else (the sanitizer build watches the writes).
TEST(IgcJpegDecompressor, CorruptedStreamsDecodeOrAreRefused) {
  const Bytes good = encode(pattern(40, 24, 3), 40, 24, 3, JCS_RGB, 70, true, 1);
  std::uint32_t seed = 2024;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  int refused = 0, decoded = 0;
  for (int round = 0; round < 400; ++round) {
    Bytes bad = good;
    const int changes = 1 + static_cast<int>(next() % 4);
    for (int k = 0; k < changes; ++k) bad[next() % bad.size()] = static_cast<std::uint8_t>(next() >> 24);
    if (round % 3 == 0) bad.resize(next() % bad.size());
    const std::string text = thrownText([&] {
      IgcJpegDecompressor d(new IgcJpegSrcMem(bad.data(), bad.size()));
      d.readHeader();
      d.start();
      const std::size_t row = static_cast<std::size_t>(d.outputWidth()) * static_cast<std::size_t>(d.outputComponents());
      if (row * static_cast<std::size_t>(d.outputHeight()) > (std::size_t{1} << 24)) return;  // a size byte hit: keep the test small
      Bytes out(row * static_cast<std::size_t>(d.outputHeight()));
      d.expect(d.outputWidth(), d.outputHeight(), d.outputComponents());
      d.readRows(out.data(), static_cast<std::ptrdiff_t>(row), d.outputHeight(), out.size());
      d.finish();
    });
    (text.empty() ? decoded : refused) += 1;
    if (!text.empty()) {
      EXPECT_EQ(text.rfind("Internal Logic Error: ", 0), 0u) << text;
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(decoded, 0);
}
