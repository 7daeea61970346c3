// The JPEG-encoded buffer and its encoder: streams, joins, decoding into
// rasters, the header's pixel types, refusals of damaged and lying streams
// before anything is allocated, and the encoder's settings.

#include "IgcFf/Jpeg/IrsBuf_Jpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "IgcFf/Jpeg/IrsBuf_JpegCompressor.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsBuf_Standard.h"
#include "Support/IgcJpegTestFiles.h"

using namespace Irs;
using namespace IgcJpegTest;

namespace {

// Counts what it hands out, from the heap.
class CountingAllocator : public IgcAllocator {
 public:
  void* allocate(std::size_t bytes) override {
    sizes.push_back(bytes);
    return std::malloc(bytes ? bytes : 1);
  }
  void free(void* p, std::size_t) override { std::free(p); }
  bool isPagePool() const override { return false; }
  std::vector<std::size_t> sizes;
};

IgcSmartPointer<IgcBufBase> bufferOf(const Bytes& bytes) {
  IgcSmartPointer<IgcBufBase> b = IgcBufBase::create(IgcBufSpec(static_cast<int>(bytes.size()), 8));
  if (!bytes.empty()) std::memcpy(b->rwData(), bytes.data(), bytes.size());
  b->freeze();
  return b;
}

Bytes bytesOf(const IgcSmartPointer<IgcBufBase>& b) { return Bytes(b->data(), b->data() + b->byteLength()); }

// A raster of the type over (x0, y0)-(x0 + w, y0 + h) holding the samples,
// rows packed.
IrsRas rasterOf(PixelTypeId type, IgcRect rect, const Bytes& samples, IgcXY incs = {}) {
  IrsRas v = IrsCreateRasRaster(IrsRasSpec(type, rect), {}, incs);
  IrsBufWriteAccess<unsigned char> acc;
  acc.openWhole(v);
  const int n = IrsPixelType(type).numComponents(), w = rect.x1 - rect.x0;
  for (int y = 0; y < rect.y1 - rect.y0; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < n; ++k)
        acc.ptr()[y * acc.rowInc() + x * acc.pixelInc() + k] = samples[(static_cast<std::size_t>(y) * w + x) * n + k];
  acc.end();
  return v;
}

// The samples of a decoded view, rows packed.
Bytes samplesOf(const IrsRasConst& v) {
  IrsBufReadAccess<unsigned char> acc;
  acc.openWhole(v);
  const int n = v.numComponents(), w = v.rect().x1 - v.rect().x0, h = v.rect().y1 - v.rect().y0;
  Bytes out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < n; ++k) out.push_back(acc.ptr()[y * acc.rowInc() + x * acc.pixelInc() + k]);
  acc.end();
  return out;
}

// The markers before the first scan (the second byte of each).
std::vector<int> headerMarkers(const Bytes& s) {
  std::vector<int> out;
  std::size_t i = 2;
  while (i + 4 <= s.size() && s[i] == 0xFF) {
    const int m = s[i + 1];
    out.push_back(m);
    if (m == 0xDA || m == 0xD9) break;
    i += 2 + (static_cast<std::size_t>(s[i + 2]) << 8 | s[i + 3]);
  }
  return out;
}

bool has(const std::vector<int>& v, int m) { return std::find(v.begin(), v.end(), m) != v.end(); }

std::string fixture(const char* name) { return std::string(IGCJPEG_FIXTURES) + "/" + name; }

const std::string kEncoded = "Internal Logic Error: Illegal operation attempted on encoded buffer";
const std::string kBadTables = "Internal Logic Error: Invalid Jpeg tables";

}  // namespace

TEST(IrsBuf_Jpeg, AbbreviatedStreamsJoinAndDecode) {
  const Bytes px = pattern(40, 24, 3);
  IrsRas src = rasterOf(RGB, IgcRect(5, 7, 45, 31), px);
  src.setScale(0.5);
  IrsRas enc = IrsJpegEncode(src, IrsBuf_JpegParams());
  EXPECT_EQ(enc.rect(), src.rect());
  EXPECT_EQ(enc.scale(), 0.5);
  EXPECT_EQ(enc.pixelType(), RGB);
  EXPECT_EQ(enc.buf()->valueCase(), Encoded);
  EXPECT_TRUE(enc.buf()->hasContents());

  const Bytes tables = bytesOf(IrsJpegTablesStream(enc));
  const Bytes scan = bytesOf(IrsJpegScanStream(enc));
  ASSERT_GE(tables.size(), 4u);
  EXPECT_EQ(tables[0], 0xFF);
  EXPECT_EQ(tables[1], 0xD8);
  EXPECT_EQ(tables[tables.size() - 2], 0xFF);
  EXPECT_EQ(tables.back(), 0xD9);
  const std::vector<int> tm = headerMarkers(tables);
  EXPECT_TRUE(has(tm, 0xDB) && has(tm, 0xC4));
  EXPECT_FALSE(has(tm, 0xC0));
  // Every table the scan uses, luminance and chrominance; a gray image's
  // tables stream holds only the luminance ones.
  EXPECT_EQ(definedTables(tables.data(), tables.size()), (std::set<std::string>{"Q0", "Q1", "DC0", "AC0", "DC1", "AC1"}));
  const Bytes grayTables = bytesOf(
      IrsJpegTablesStream(IrsJpegEncode(rasterOf(BW, IgcRect(0, 0, 16, 8), pattern(16, 8, 1)), IrsBuf_JpegParams())));
  EXPECT_EQ(definedTables(grayTables.data(), grayTables.size()), (std::set<std::string>{"Q0", "DC0", "AC0"}));
  // The scan leaves its tables to the tables stream.
  const std::vector<int> sm = headerMarkers(scan);
  EXPECT_TRUE(has(sm, 0xC0) && has(sm, 0xDA));
  EXPECT_FALSE(has(sm, 0xDB));
  EXPECT_FALSE(has(sm, 0xC4));
  EXPECT_TRUE(IrsJpegScanStream(enc)->isFrozen());
  EXPECT_TRUE(IrsJpegTablesStream(enc)->isFrozen());

  const Bytes joined = bytesOf(IrsJpegDatastream(enc, {}));
  ASSERT_EQ(joined.size(), tables.size() + scan.size() - 4);
  EXPECT_EQ(joined[0], 0xFF);
  EXPECT_EQ(joined[1], 0xD8);
  const std::size_t seam = tables.size() - 2;
  EXPECT_FALSE(joined[seam - 2] == 0xFF && joined[seam - 1] == 0xD9);
  EXPECT_FALSE(joined[seam] == 0xFF && joined[seam + 1] == 0xD8);
  EXPECT_EQ(joined[joined.size() - 2], scan[scan.size() - 2]);
  EXPECT_EQ(joined.back(), scan.back());

  // The buffer decodes as libjpeg decodes the joined stream.
  IrsRas dec = IrsRasDecoded(enc);
  EXPECT_NE(dec.buf(), enc.buf());
  EXPECT_EQ(dec.rect(), src.rect());
  EXPECT_EQ(dec.pixelType(), RGB);
  EXPECT_EQ(dec.increments(), IgcXY(3, 120));
  EXPECT_TRUE(dec.buf()->isStandard());
  EXPECT_EQ(samplesOf(dec), decodeAll(joined));
  EXPECT_EQ(enc.buf()->byteSize(), static_cast<int>(tables.size() + scan.size()));
  EXPECT_EQ(enc.buf()->colorByteSize(), static_cast<int>(scan.size()));
}

TEST(IrsBuf_Jpeg, CompleteStreamStandsAlone) {
  IrsBuf_JpegParams params;
  params.completeStream = true;
  IrsRas enc = IrsJpegEncode(rasterOf(BW, IgcRect(0, 0, 30, 20), pattern(30, 20, 1)), params);
  EXPECT_FALSE(IrsJpegTablesStream(enc));
  IgcSmartPointer<IgcBufBase> scan = IrsJpegScanStream(enc);
  EXPECT_EQ(IrsJpegDatastream(enc, {}).get(), scan.get());
  EXPECT_EQ(enc.buf()->byteSize(), scan->byteLength());
  const std::vector<int> sm = headerMarkers(bytesOf(scan));
  EXPECT_TRUE(has(sm, 0xDB) && has(sm, 0xC4));
  EXPECT_EQ(samplesOf(IrsRasDecoded(enc)), decodeAll(bytesOf(scan)));
  EXPECT_EQ(enc.buf()->physicalBuffer().get(), scan.get());
}

TEST(IrsBuf_Jpeg, HeaderGivesTheTypeAndSize) {
  struct Case {
    int components;
    J_COLOR_SPACE space;
    PixelTypeId expect;
  };
  const Case cases[] = {
      // libjpeg reads one, three and four components as gray, RGB and CMYK
      // by the markers; two and five stay unknown.
      {1, JCS_GRAYSCALE, BW}, {3, JCS_RGB, RGB}, {3, JCS_YCbCr, RGB}, {4, JCS_CMYK, CMYK},
      {2, JCS_UNKNOWN, GenericTwo}, {5, JCS_UNKNOWN, GenericFive},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.components);
    const Bytes px = pattern(17, 9, k.components);
    // More than four components need a scan each: a progressive script.
    const Bytes jpeg = encode(px, 17, 9, k.components, k.space, 90, true, 0, k.components > 4);
    IgcSmartPointer<IrsBuf> b = IrsBuf_Jpeg::create(bufferOf(jpeg), {}, false);
    EXPECT_EQ(b->pixelType(), k.expect);
    EXPECT_EQ(b->dim(), IgcXY(17, 9));
    EXPECT_EQ(b->increments(), IgcXY(k.components, 17 * k.components));
    if (k.components <= 4) {
      EXPECT_EQ(samplesOf(IrsRasDecoded(IrsRasConst(b))), decodeAll(jpeg));
    }
  }
  const Bytes six = encode(pattern(8, 8, 6), 8, 8, 6, JCS_UNKNOWN, 90, false, 0, true);
  EXPECT_EQ(thrownText([&] { IrsBuf_Jpeg::create(bufferOf(six), {}, false); }),
            "Unsupported: Unexpected number of components");
}

TEST(IrsBuf_Jpeg, DamagedOrLyingStreamsAreRefusedBeforeTheRasterExists) {
  const Bytes small = readFile(fixture("small.jpg"));  // 16 x 16 gray
  ASSERT_EQ(small.size(), 365u);
  // A bogus marker inside the entropy-coded data: the structure is sound,
  // the data is not.
  Bytes corrupt = small;
  corrupt[330] = 0xFF;
  corrupt[331] = 0xD5;
  // The same frame declared with 12-bit samples: libjpeg's 8-bit build
  // refuses it while reading the header.
  Bytes twelve = small;
  const unsigned char sof0[] = {0xFF, 0xC0};
  const auto sof = std::search(twelve.begin(), twelve.end(), std::begin(sof0), std::end(sof0));
  ASSERT_LT(sof + 4, twelve.end());
  sof[4] = 12;  // after the marker, its length, then the precision
  struct Case {
    const char* what;
    Bytes stream;
    IrsRasSpec spec;
    std::string text;
  };
  const IrsRasSpec gray16(BW, IgcRect(0, 0, 16, 16));
  const Case cases[] = {
      {"0 bytes", readFile(fixture("empty.jpg")), gray16, kEncoded},
      {"no SOI", readFile(fixture("no-soi.jpg")), gray16, kEncoded},
      {"no EOI", readFile(fixture("no-eoi.jpg")), gray16, kEncoded},
      {"cut in the header", readFile(fixture("truncated-header.jpg")), gray16, kEncoded},
      {"cut in the data", readFile(fixture("truncated-data.jpg")), gray16, kEncoded},
      {"APP0 past the end", readFile(fixture("app0-past-end.jpg")), gray16, kEncoded},
      {"DQT past the end", readFile(fixture("dqt-past-end.jpg")), gray16, kEncoded},
      {"larger than the buffer", small, IrsRasSpec(BW, IgcRect(0, 0, 8, 8)), kEncoded},
      {"smaller than the buffer", small, IrsRasSpec(BW, IgcRect(0, 0, 32, 32)), kEncoded},
      {"fewer components", small, IrsRasSpec(RGB, IgcRect(0, 0, 16, 16)), kEncoded},
      {"16-bit buffer", small, IrsRasSpec(BW16, IgcRect(0, 0, 16, 16)), kEncoded},
      {"indexed buffer", small, IrsRasSpec(Index, IgcRect(0, 0, 16, 16)), kEncoded},
      {"12-bit stream", twelve, gray16, kEncoded},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    IgcSmartPointer<CountingAllocator> alloc(new CountingAllocator);
    IrsRas enc = IrsCreateJpegRas(k.spec, bufferOf(k.stream), {}, false);
    EXPECT_EQ(thrownText([&] { IrsRasDecoded(enc, alloc); }), k.text);
    EXPECT_TRUE(alloc->sizes.empty());
  }
  // Damaged data is refused too; the raster it went into is dropped.
  IgcSmartPointer<CountingAllocator> alloc(new CountingAllocator);
  IrsRas enc = IrsCreateJpegRas(gray16, bufferOf(corrupt), {}, false);
  const std::string corruptText = thrownText([&] { IrsRasDecoded(enc, alloc); });
  EXPECT_NE(corruptText.find("Corrupt JPEG data"), std::string::npos) << corruptText;
  EXPECT_EQ(alloc->refCount(), 1);
  // The intact stream decodes.
  EXPECT_EQ(samplesOf(IrsRasDecoded(IrsCreateJpegRas(gray16, bufferOf(small), {}, false))), decodeAll(small));
  // Header mode reads the same refusals at construction.
  EXPECT_EQ(thrownText([&] { IrsBuf_Jpeg::create(bufferOf(readFile(fixture("no-eoi.jpg"))), {}, false); }), kEncoded);
}

// What every decoder accepts is accepted: bytes after the EOI (a trailing
// newline, zero padding, text), extraneous bytes before a marker and an
// unknown JFIF revision are warnings at most and lose no data.
TEST(IrsBuf_Jpeg, HarmlessOddsOfStreamsAreAccepted) {
  const Bytes small = readFile(fixture("small.jpg"));  // SOF0 at 89, SOS at 318, EOI at 363
  ASSERT_EQ(small.size(), 365u);
  auto inserted = [&](std::size_t at, const Bytes& extra) {
    Bytes b = small;
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), extra.begin(), extra.end());
    return b;
  };
  Bytes jfif201 = small;
  ASSERT_EQ(jfif201[11], 1);  // the JFIF version after "JFIF\0"
  jfif201[11] = 2;
  jfif201[12] = 1;
  struct Case {
    const char* what;
    Bytes stream;
  } cases[] = {
      {"a trailing newline", inserted(365, {'\n'})},
      {"text after the EOI", inserted(365, {'e', 'n', 'd', 0xFF, 0xD8, '\r', '\n'})},
      {"zero padding", inserted(365, Bytes(9, 0))},
      {"extraneous bytes before the SOF", inserted(89, {0x00, 0x17, 0x2A})},
      {"extraneous bytes before the EOI", inserted(363, {0x00, 0x17})},
      {"JFIF 2.01", jfif201},
  };
  const Bytes want = decodeAll(small);
  const IrsRasSpec gray16(BW, IgcRect(0, 0, 16, 16));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(thrownText([&] {
                EXPECT_EQ(samplesOf(IrsRasDecoded(IrsCreateJpegRas(gray16, bufferOf(k.stream), {}, false))), want);
                IgcSmartPointer<IrsBuf> b = IrsBuf_Jpeg::create(bufferOf(k.stream), {}, false);
                EXPECT_EQ(samplesOf(IrsRasDecoded(IrsRasConst(b))), want);
              }),
              "");
  }
  // Lost data stays refused, with libjpeg's text: the data cut short before
  // an EOI.
  Bytes cut = readFile(fixture("truncated-data.jpg"));
  cut.push_back(0xFF);
  cut.push_back(0xD9);
  EXPECT_EQ(thrownText([&] { IrsRasDecoded(IrsCreateJpegRas(gray16, bufferOf(cut), {}, false)); }),
            "Internal Logic Error: Corrupt JPEG data: premature end of data segment");
}

// A frame larger than its stream could code, or than the decoder's memory
// bound, is refused before any raster exists for it, whether its size comes
// from the header or from the buffer's description.
TEST(IrsBuf_Jpeg, HugeFramesInSmallStreamsAreRefusedBeforeAllocating) {
  const Bytes small = readFile(fixture("small.jpg"));  // SOF0 at 89: height at 94, width at 96
  auto claiming = [&](int w, int h) {
    Bytes b = small;
    b[94] = static_cast<std::uint8_t>(h >> 8);
    b[95] = static_cast<std::uint8_t>(h);
    b[96] = static_cast<std::uint8_t>(w >> 8);
    b[97] = static_cast<std::uint8_t>(w);
    return b;
  };
  ASSERT_EQ(small[89], 0xFF);
  ASSERT_EQ(small[90], 0xC0);
  struct Case {
    int w, h;
    std::string text;
  } cases[] = {
      {20000, 20000, kEncoded},  // 6.25 million blocks need 1.5 MB at least
      {46000, 46000, "Internal Logic Error: Backing store not supported"},
      {1024, 1024, kEncoded},  // 16384 blocks need 4096 bytes
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.w);
    const Bytes jpeg = claiming(k.w, k.h);
    EXPECT_EQ(thrownText([&] {
                IgcSmartPointer<IrsBuf> b = IrsBuf_Jpeg::create(bufferOf(jpeg), {}, false);
                IgcSmartPointer<CountingAllocator> alloc(new CountingAllocator);
                IrsRasDecoded(IrsRasConst(b), alloc);
                EXPECT_TRUE(alloc->sizes.empty());
              }),
              k.text);
    IgcSmartPointer<CountingAllocator> alloc(new CountingAllocator);
    IrsRas enc = IrsCreateJpegRas(IrsRasSpec(BW, IgcRect(0, 0, k.w, k.h)), bufferOf(jpeg), {}, false);
    EXPECT_EQ(thrownText([&] { IrsRasDecoded(enc, alloc); }), k.text);
    EXPECT_TRUE(alloc->sizes.empty());
  }
  // 32 x 32 fits in 365 bytes by this measure, and is refused only once its
  // data runs out.
  EXPECT_EQ(thrownText([&] { IrsRasDecoded(IrsRasConst(IrsBuf_Jpeg::create(bufferOf(claiming(32, 32)), {}, false))); }),
            "Internal Logic Error: Corrupt JPEG data: premature end of data segment");
}

TEST(IrsBuf_Jpeg, TablesStreamsThatAreNotTablesAreRefused) {
  IrsRas enc = IrsJpegEncode(rasterOf(RGB, IgcRect(0, 0, 16, 16), pattern(16, 16, 3)), IrsBuf_JpegParams());
  IgcSmartPointer<IgcBufBase> scan = IrsJpegScanStream(enc);
  const Bytes tables = bytesOf(IrsJpegTablesStream(enc));
  const Bytes image = readFile(fixture("small.jpg"));
  Bytes cut(tables.begin(), tables.end() - 1);
  const Bytes tiny = {0xFF, 0xD8, 0xFF};
  for (const Bytes& bad : {image, cut, tiny, Bytes()}) {
    IgcSmartPointer<CountingAllocator> alloc(new CountingAllocator);
    IrsRas v = IrsCreateJpegRas(IrsRasSpec(RGB, IgcRect(0, 0, 16, 16)), scan, bufferOf(bad), false);
    EXPECT_EQ(thrownText([&] { IrsRasDecoded(v, alloc); }), kBadTables);
    EXPECT_TRUE(alloc->sizes.empty());
  }
  // The join needs an EOI to cut and an SOI to cut.
  IrsRas shortTables = IrsCreateJpegRas(IrsRasSpec(RGB, IgcRect(0, 0, 16, 16)), scan, bufferOf(tiny), false);
  EXPECT_EQ(thrownText([&] { IrsJpegDatastream(shortTables, {}); }), kBadTables);
  IrsRas shortScan =
      IrsCreateJpegRas(IrsRasSpec(RGB, IgcRect(0, 0, 16, 16)), bufferOf({0xFF}), IrsJpegTablesStream(enc), false);
  EXPECT_EQ(thrownText([&] { IrsJpegDatastream(shortScan, {}); }), kEncoded);
  EXPECT_EQ(thrownText([&] { IrsJpegScanStream(IrsCreateRasRaster(IrsRasSpec(RGB, IgcRect(0, 0, 1, 1)))); }),
            "Internal Logic Error: Operation requires Jpeg-encoded buffer");
}

TEST(IrsBuf_Jpeg, SampleOperationsAreRefused) {
  IrsRas enc = IrsJpegEncode(rasterOf(RGB, IgcRect(0, 0, 8, 8), pattern(8, 8, 3)), IrsBuf_JpegParams());
  IrsBuf* b = enc.buf();
  IrsSamples s;
  IrsSample one;
  IgcSmartPointer<IrsBuf> out;
  const std::vector<std::function<void()>> refused = {
      [&] { b->readPixelValue(IgcPos(0, 0), s); },
      [&] { b->writePixelValue(IgcPos(0, 0), s); },
      [&] { b->readSample(IgcPos(0, 0), one, 0); },
      [&] { b->writeSample(IgcPos(0, 0), one, 0); },
      [&] { b->readAlphaSample(IgcPos(0, 0), one); },
      [&] { b->fill(b->rect(), s); },
      [&] { b->fillAlpha(b->rect(), s); },
      [&] { b->fillAlphaOne(); },
      [&] { b->alphaBuffer(); },
      [&] { b->alphaIncrements(); },
      [&] { b->duplicate(out, IrsRasSpec(RGB, IgcRect(0, 0, 2, 2))); },
      [&] { b->reorient(IgcSymmetry(1)); },
      [&] { b->decode(); },
      [&] { IrsBufReadAccess<unsigned char> acc; acc.openWhole(enc); },
  };
  for (std::size_t i = 0; i < refused.size(); ++i) EXPECT_EQ(thrownText(refused[i]), kEncoded) << i;
  std::ostringstream os;
  EXPECT_EQ(thrownText([&] { b->dumpContents(os); }), "Unsupported: Illegal operation attempted on encoded buffer");
  EXPECT_EQ(thrownText([&] { enc.makeWritable(); }), "Unsupported: IrsBuf can't mutate");
  EXPECT_FALSE(b->canReorient());
  EXPECT_FALSE(b->canDecode());
  EXPECT_FALSE(b->hasAlpha());
  EXPECT_EQ(b->alphaValueCase(), One);
  EXPECT_FALSE(b->colorSpace());
  EXPECT_FALSE(b->colormap());
}

TEST(IrsBuf_Jpeg, SizesAndAllocator) {
  IgcSmartPointer<CountingAllocator> alloc(new CountingAllocator);
  IgcSmartPointer<IgcBufBase> scan = IgcBufBase::create(IgcBufSpec(10, 8, alloc));
  IrsRas v = IrsCreateJpegRas(IrsRasSpec(RGB, IgcRect(3, 4, 103, 54), 0.25), scan, {}, false);
  EXPECT_EQ(v.rect(), IgcRect(3, 4, 103, 54));
  EXPECT_EQ(v.scale(), 0.25);
  EXPECT_EQ(v.buf()->storedByteSize(), 15000);
  EXPECT_EQ(v.buf()->colorByteSize(), 10);
  EXPECT_EQ(v.increments(), IgcXY(3, 300));
  EXPECT_EQ(v.buf()->allocator().get(), alloc.get());
  v.buf()->setAllocator(IgcSmartPointer<IgcAllocator>(new CountingAllocator));
  EXPECT_EQ(v.buf()->allocator().get(), alloc.get());
}

TEST(IrsBuf_Jpeg, CmykInversionOnDecodeAndEncode) {
  const Bytes px = pattern(16, 8, 4);
  IrsRas src = rasterOf(CMYK, IgcRect(0, 0, 16, 8), px);
  IrsRas enc = IrsJpegEncode(src, IrsBuf_JpegParams());
  IrsRas inverted = IrsCreateJpegRas(IrsRasSpec(CMYK, IgcRect(0, 0, 16, 8)), IrsJpegScanStream(enc),
                                     IrsJpegTablesStream(enc), true);
  const Bytes plain = samplesOf(IrsRasDecoded(enc));
  const Bytes flipped = samplesOf(IrsRasDecoded(inverted));
  ASSERT_EQ(plain.size(), flipped.size());
  for (std::size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(flipped[i], 255 - plain[i]) << i;
  // Encoding with the flag stores the complement; the source is left alone.
  IrsBuf_JpegParams params;
  params.invertCmyk = true;
  IrsRas encInv = IrsJpegEncode(src, params);
  EXPECT_EQ(samplesOf(src), px);
  const Bytes back = samplesOf(IrsRasDecoded(encInv));
  Bytes complement = px;
  for (std::uint8_t& c : complement) c = static_cast<std::uint8_t>(255 - c);
  int far = 0;
  for (std::size_t i = 0; i < back.size(); ++i) far += std::abs(back[i] - complement[i]) > 24;
  EXPECT_EQ(far, 0);
}

// The stored type of each group; in the mono group only "WB1" to "WB16"
// (and their unpremultiplied partners) are stored as "WB".
TEST(IrsBuf_Jpeg, CodableTypes) {
  const struct {
    PixelTypeId in, out;
  } cases[] = {
      {WB1, WB}, {WB2, WB}, {WB4, WB}, {WB, WB}, {WB16, WB}, {WB1U, WB}, {WB16U, WB}, {WBF, BW}, {WBD, BW},
      {BWCU, BW}, {BW1, BW}, {BW, BW}, {BW16U, BW}, {RGB16, RGB}, {RGBU, RGB}, {BGR, RGB},
      {CMYK16, CMYK}, {CMYKU, CMYK}, {CMYK228, CMYK},
  };
  for (const auto& k : cases) {
    IrsPixelType t = k.in;
    IrsJpegCodableType(t);
    EXPECT_EQ(t, IrsPixelType(k.out)) << IrsPixelTypeName(k.in);
  }
}

// "CMYK" and "CMYKU" views are inverted in place, over their rect only.
TEST(IrsBuf_Jpeg, InvertCmykTakesBothForms) {
  for (PixelTypeId t : {CMYK, CMYKU}) {
    SCOPED_TRACE(IrsPixelTypeName(t));
    const Bytes px = pattern(6, 4, 4);
    IrsRas whole = rasterOf(t, IgcRect(0, 0, 6, 4), px);
    IrsInvertCmyk(IrsRas(whole, IgcRect(1, 1, 5, 3)));
    const Bytes got = samplesOf(whole);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x)
        for (int k = 0; k < 4; ++k) {
          const std::size_t i = (static_cast<std::size_t>(y) * 6 + x) * 4 + k;
          const bool inside = x >= 1 && x < 5 && y >= 1 && y < 3;
          ASSERT_EQ(got[i], inside ? 255 - px[i] : px[i]) << x << "," << y << "," << k;
        }
  }
  // Other types are left alone.
  const Bytes px = pattern(6, 4, 3);
  IrsRas rgb = rasterOf(RGB, IgcRect(0, 0, 6, 4), px);
  IrsInvertCmyk(rgb);
  EXPECT_EQ(samplesOf(rgb), px);
}

TEST(IrsBuf_Jpeg, FirstBlockSizeFollowsTheQuality) {
  // 200 x 100 RGB: 60000 stored bytes.
  IrsRas src = rasterOf(RGB, IgcRect(0, 0, 200, 100), pattern(200, 100, 3));
  struct Case {
    int quality;
    int divisor;
  };
  for (const Case& k : {Case{100, 3}, Case{99, 4}, Case{85, 4}, Case{84, 7}, Case{75, 7}, Case{74, 10}}) {
    SCOPED_TRACE(k.quality);
    IgcSmartPointer<CountingAllocator> alloc(new CountingAllocator);
    IrsBuf_JpegParams params;
    params.quality = k.quality;
    IrsRas enc = IrsJpegEncode(src, params, alloc);
    // The tables stream (1024 bytes), then the scan's first block.
    ASSERT_GE(alloc->sizes.size(), 2u);
    EXPECT_EQ(alloc->sizes[0], 1024u);
    EXPECT_EQ(alloc->sizes[1], static_cast<std::size_t>((60000 / k.divisor + 7) / 8 * 8));
    EXPECT_EQ(IrsJpegFirstBlockSize(60000, k.quality), 60000 / k.divisor);
    EXPECT_EQ(IrsJpegScanStream(enc)->allocator().get(), alloc.get());
  }
  // A tiny estimate grows by doubling.
  IrsRas big = rasterOf(RGB, IgcRect(0, 0, 64, 64), pattern(64, 64, 3));
  IgcSmartPointer<CountingAllocator> alloc(new CountingAllocator);
  IrsBuf_JpegCompressor c(IrsBuf_JpegParams(), alloc);
  c.openDestination(16);
  IgcSmartPointer<IgcBufBase> scan = c.encode(big);
  EXPECT_EQ(alloc->sizes[0], 1024u);  // the tables
  EXPECT_EQ(alloc->sizes[1], 16u);
  EXPECT_EQ(alloc->sizes[2], 32u);
  EXPECT_EQ(decodeAll(bytesOf(IrsBuf_Jpeg(scan, c.tables(), false, nullptr).datastream({}))).size(), 64u * 64 * 3);
}

TEST(IrsBuf_Jpeg, EncoderTypesAndCopies) {
  const Bytes gray = pattern(24, 16, 1);
  for (PixelTypeId t : {RGBU, BW1, Matte, xRGB}) {
    SCOPED_TRACE(IrsPixelTypeName(t));
    IrsRas v = IrsCreateRasStandard(IrsRasSpec(t, IgcRect(0, 0, 4, 4)));
    EXPECT_NE(thrownText([&] { IrsJpegEncode(v, IrsBuf_JpegParams()); }), "");
  }
  EXPECT_EQ(thrownText([&] { IrsJpegEncode(rasterOf(RGBU, IgcRect(0, 0, 4, 4), pattern(4, 4, 3)), {}); }),
            "Unsupported: Unexpected IrsPixeltype");

  // "WB" is stored as gray without inversion, keeps its type and decodes
  // unchanged into a "WB" raster; the same stream read by its header alone
  // is gray, "BW".
  IrsRas wb = IrsJpegEncode(rasterOf(WB, IgcRect(0, 0, 24, 16), gray), IrsBuf_JpegParams());
  IrsRas bw = IrsJpegEncode(rasterOf(BW, IgcRect(0, 0, 24, 16), gray), IrsBuf_JpegParams());
  EXPECT_EQ(wb.pixelType(), WB);
  IrsRas wbDecoded = IrsRasDecoded(wb);
  EXPECT_EQ(wbDecoded.pixelType(), WB);
  EXPECT_EQ(samplesOf(wbDecoded), samplesOf(IrsRasDecoded(bw)));
  EXPECT_EQ(IrsBuf_Jpeg::create(IrsJpegScanStream(wb), IrsJpegTablesStream(wb), false)->pixelType(), BW);

  // A caller's tables stream is not used.
  IrsBuf_JpegParams params;
  params.tables = bufferOf({1, 2, 3, 4});
  IrsRas t = IrsJpegEncode(bw, params);
  EXPECT_NE(IrsJpegTablesStream(t).get(), params.tables.get());
  EXPECT_EQ(samplesOf(IrsRasDecoded(t)).size(), gray.size());

  // A sub-rect of a wider raster is encoded from its rows, without a copy;
  // pixels four samples apart are first copied into packed ones.
  const Bytes px = pattern(64, 32, 3);
  IrsRas wide = rasterOf(RGB, IgcRect(0, 0, 64, 32), px);
  IrsRas sub(wide, IgcRect(8, 4, 40, 20));
  IgcSmartPointer<CountingAllocator> a1(new CountingAllocator);
  IrsRas encSub = IrsJpegEncode(sub, IrsBuf_JpegParams(), a1);
  EXPECT_EQ(encSub.rect(), IgcRect(8, 4, 40, 20));
  for (std::size_t s : a1->sizes) EXPECT_LT(s, 32u * 16 * 3);
  IrsRas padded = rasterOf(RGB, IgcRect(0, 0, 32, 16), pattern(32, 16, 3), IgcXY(4, 128));
  IgcSmartPointer<CountingAllocator> a2(new CountingAllocator);
  IrsRas encPadded = IrsJpegEncode(padded, IrsBuf_JpegParams(), a2);
  EXPECT_TRUE(std::any_of(a2->sizes.begin(), a2->sizes.end(), [](std::size_t s) { return s >= 32u * 16 * 3; }));
  // Both encode the same pixels.
  IrsRas same = rasterOf(RGB, IgcRect(8, 4, 40, 20), [&] {
    Bytes b;
    for (int y = 4; y < 20; ++y)
      for (int x = 8; x < 40; ++x)
        for (int k = 0; k < 3; ++k) b.push_back(px[(static_cast<std::size_t>(y) * 64 + x) * 3 + k]);
    return b;
  }());
  EXPECT_EQ(bytesOf(IrsJpegScanStream(encSub)), bytesOf(IrsJpegScanStream(IrsJpegEncode(same, {}))));
  EXPECT_EQ(samplesOf(IrsRasDecoded(encPadded)),
            samplesOf(IrsRasDecoded(IrsJpegEncode(rasterOf(RGB, IgcRect(0, 0, 32, 16), pattern(32, 16, 3)), {}))));

  // An encoded source is decoded and encoded again.
  IgcSmartPointer<CountingAllocator> a3(new CountingAllocator);
  IrsRas again = IrsJpegEncode(encSub, IrsBuf_JpegParams(), a3);
  EXPECT_EQ(again.rect(), encSub.rect());
  EXPECT_TRUE(std::any_of(a3->sizes.begin(), a3->sizes.end(), [](std::size_t s) { return s >= 32u * 16 * 3; }));
  EXPECT_EQ(samplesOf(IrsRasDecoded(again)).size(), 32u * 16 * 3);

  // Progressive scans carry their own optimised Huffman tables.
  IrsBuf_JpegParams prog;
  prog.progressive = true;
  IrsRas p = IrsJpegEncode(sub, prog);
  EXPECT_TRUE(has(headerMarkers(bytesOf(IrsJpegScanStream(p))), 0xC2));
  EXPECT_EQ(samplesOf(IrsRasDecoded(p)), decodeAll(bytesOf(IrsJpegDatastream(p, {}))));
}

TEST(IrsBuf_Jpeg, DumpPrintsEveryStreamByte) {
  IrsRas v = IrsCreateJpegRas(IrsRasSpec(BW, IgcRect(0, 0, 2, 3)), bufferOf({255, 216, 1, 2, 3, 255, 217}),
                              bufferOf({255, 216, 255, 217}), false);
  std::ostringstream os;
  v.buf()->dumpAscii(os, "tile");
  EXPECT_EQ(os.str(),
            "\n\nASCII DUMP OF IrsBuf_Jpeg: tile\nptD:  BW\ndimD:  (2,3)\nincsD:  (1,2)\n"
            "bufD (as bytes): 255 216 1 2   3 255 217 \ntabD (as bytes): 255 216 255 217   \n");
}

TEST(IrsBuf_Jpeg, ThreadsDecodeOneBufferAtOnce) {
  IrsRas enc = IrsJpegEncode(rasterOf(RGB, IgcRect(0, 0, 48, 32), pattern(48, 32, 3)), IrsBuf_JpegParams());
  const Bytes expect = samplesOf(IrsRasDecoded(enc));
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k)
        if (samplesOf(IrsRasDecoded(enc)) == expect) ++good;
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good.load(), 30);
}
