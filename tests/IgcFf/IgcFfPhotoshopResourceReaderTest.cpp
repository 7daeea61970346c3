/*
 * Builds Photoshop resource sequences byte by byte and checks the values the reader takes from
 * them. A sequence is a run of 8BIM blocks, and a first query such as clipPath or resolution
 * parses all of it. Plain fields (pathCount_, clipPathFlatness_, iccProfile_, thumbnailNewFormat_)
 * and embeddedPaths do not start that parse, so the tests query before they look at them. A
 * resolution block placed last serves as a probe: if it reads 300.5, the parser stayed in step
 * through everything before it. Memory, file and chunked sources feed the same parse.
 */
#include "IgcFf/IgcFfPhotoshopResourceReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Igc/IgcHeapAlloc.h"
#include "Igc/IgcMemFree.h"
#include "IgcFf/IgcFfException.h"
#include "IgcFf/PsResBytes.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcPathName.h"
#include "TestFiles.h"

using namespace PsRes;

namespace {

using Reader = IgcSmartPointer<IgcFfPhotoshopResourceReader>;

Reader memoryReader(const std::string& bytes) { return Reader(new IgcFfMemoryPhotoshopResourceReader(buffer(bytes))); }

// A resolution block whose 16 data bytes hold two fixed-point numbers, each followed by two 16-bit
// words. 0x012C8000 / 65536 is 300.5 horizontally and 0x00480000 / 65536 is 72 vertically. The
// half proves that the fraction is read too.
const std::string kRes300 = block(1005, "", std::string("\x01\x2C\x80\x00\x00\x01\x00\x01\x00\x48\x00\x00\x00\x01\x00\x01", 16));

// Starts the parse if none has run, and gives 0 when no resolution block was reached. The tests
// rely on that to see whether a trailing kRes300 was found.
double horizontal(const Reader& r) {
  double h, v;
  r->resolution(h, v);
  return h;
}

// embeddedPaths does not parse: a query comes first.
std::vector<std::string> embeddedNames(const Reader& r) {
  // The result is dropped; the call is here to make the parse happen before the paths are copied
  // out.
  r->clipPath();
  IgcPath paths[5];
  r->embeddedPaths(paths);
  std::vector<std::string> names;
  // Slots that no path filled stay empty and are left out, so the list holds the names in slot
  // order.
  for (const IgcPath& p : paths)
    if (!p.isEmpty()) names.push_back(p.name());
  return names;
}

}  // namespace

// A null buffer must behave like an empty one. The expected values are the ones that mean "not in
// the data": -1 for the thumbnail offset, 0 for the resolution, 101 for the opacity and 255 for a
// color component.
TEST(IgcFfPhotoshopResourceReader, EmptySequenceParsesToNoValues) {
  for (Reader r : {memoryReader(""), Reader(new IgcFfMemoryPhotoshopResourceReader(nullptr))}) {
    EXPECT_TRUE(r->clipPath().isEmpty());
    EXPECT_EQ(r->thumbnailOffset(), -1);
    EXPECT_EQ(horizontal(r), 0);
    EXPECT_FALSE(r->iptcRecord());
    EXPECT_FALSE(r->iccProfile_);
    EXPECT_EQ(r->pathCount_, 0);
    alphaChannelParams a = r->alphaChannel();
    EXPECT_STREQ(a.name, "");
    EXPECT_EQ(a.opacity, 101);
    EXPECT_EQ(a.color[3], 255);
  }
}

TEST(IgcFfPhotoshopResourceReader, ResolutionIsSixteenDotSixteenFixedPoint) {
  Reader r = memoryReader(kRes300);
  double h, v;
  r->resolution(h, v);
  EXPECT_EQ(h, 300.5);
  EXPECT_EQ(v, 72);
}

// Names of every length parity, and data of odd size, keep the next block in step.
TEST(IgcFfPhotoshopResourceReader, NamePaddingAndOddDataPadFindTheNextBlock) {
  // The length byte counts towards the name's padding: "a" takes 2 bytes and needs no pad, "ab"
  // takes 3 and gets one. Data is padded on its own, so all sixteen pairings are tried, with the
  // resolution block behind them as the probe.
  for (const std::string name : {"", "a", "ab", "abc"}) {
    for (const std::string data : {"", "x", "xy", "xyz"}) {
      SCOPED_TRACE("name '" + name + "' data '" + data + "'");
      std::string bytes = block(1008, name, data);
      EXPECT_EQ(bytes.size() % 2, 0u);
      EXPECT_EQ(horizontal(memoryReader(bytes + kRes300)), 300.5);
    }
  }
  // A name of length 1 is followed directly by the size, one of length 2 by one pad byte.
  EXPECT_EQ(block(1008, "a", "").substr(6, 6), std::string("\x01" "a\0\0\0\0", 6));
  EXPECT_EQ(block(1008, "ab", "").substr(6, 8), std::string("\x02" "ab\0\0\0\0\0", 8));
}

TEST(IgcFfPhotoshopResourceReader, ClipPathIsThePathNamedBy2999) {
  // The data of block 2999: a counted name, the flatness as 16.16 fixed point, and a 16-bit 1. The
  // flatness 0x3333 / 65536 is 0.199997, yet the test expects 0.2, so the reader has to round what
  // it reads.
  std::string clipName = std::string("\x01P", 2) + std::string("\0\0\x33\x33\0\x01", 6);
  std::string paths = block(2000, "P", trianglePath()) + block(2001, "Q", trianglePath());
  Reader r = memoryReader(paths + block(2999, "", clipName));
  EXPECT_STREQ(r->clipPath().name(), "P");
  EXPECT_EQ(r->clipPath().contours().count(), 1);
  // The path chosen as clip path is taken out of the embedded ones but still counts in pathCount_,
  // hence one name and a count of 2.
  EXPECT_EQ(embeddedNames(r), std::vector<std::string>{"Q"});
  EXPECT_EQ(r->pathCount_, 2);
  EXPECT_DOUBLE_EQ(r->clipPathFlatness_, 0.2);

  // Without block 2999 no path is the clip path, so both stay embedded, and the flatness remains
  // 0.
  Reader none = memoryReader(paths);
  EXPECT_TRUE(none->clipPath().isEmpty());
  EXPECT_EQ(embeddedNames(none), (std::vector<std::string>{"P", "Q"}));
  EXPECT_EQ(none->pathCount_, 2);
  EXPECT_EQ(none->clipPathFlatness_, 0);
}

TEST(IgcFfPhotoshopResourceReader, FirstFiveOtherPathsAreEmbeddedAllAreCounted) {
  std::string bytes;
  // Seven paths for five slots: "f" and "g" are dropped from the slots without disturbing the
  // earlier ones, while the count still goes up to 7.
  for (int i = 0; i < 7; ++i) bytes += block(2000 + i, std::string(1, char('a' + i)), trianglePath());
  Reader r = memoryReader(bytes);
  EXPECT_EQ(embeddedNames(r), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(r->pathCount_, 7);
  EXPECT_TRUE(r->clipPath().isEmpty());
}

TEST(IgcFfPhotoshopResourceReader, KnotsBecomeCurvesClosingOnTheFirstAnchor) {
  struct Case {
    unsigned lengthSelector, knotSelector;
    bool closed;
  } cases[] = {{3, 4, false}, {3, 5, false}, {0, 1, true}, {0, 2, true}};
  // A closed subpath has length selector 0 with knots 1 or 2, an open one has 3 with knots 4 or 5.
  // All four must give the same geometry; only closed() differs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.knotSelector);
    // A knot lists the incoming control point, the anchor and the outgoing control point, each
    // with the vertical coordinate first. The first knot's anchor 0.25, 0.5 therefore becomes the
    // point (0.5, 0.25).
    std::string recs = lengthRecord(c.lengthSelector, 3) + knot(c.knotSelector, 0.0, 0.125, 0.25, 0.5, 0.5, 0.5) +
                       knot(c.knotSelector, 0.5, 0.25, 0.75, 0.25, 1.0, 0.25) +
                       knot(c.knotSelector, 0.75, 0.75, 0.75, 1.0, 0.5, 1.0);
    Reader r = memoryReader(block(2000, "o", recs));
    IgcPath paths[5];
    r->clipPath();
    r->embeddedPaths(paths);
    ASSERT_EQ(paths[0].contours().count(), 1);
    EXPECT_EQ(paths[0].fillType(), 1);
    const IgcContour& contour = *paths[0].contours().first();
    EXPECT_EQ(contour.closed(), c.closed);
    // Three knots give three segments, even when the subpath is open, because the last segment
    // returns to the first anchor.
    ASSERT_EQ(contour.segmentCount(), 3);
    EXPECT_EQ(contour.startPoint(), IgcFXY(0.5, 0.25));
    std::vector<const IgcContourSegment*> s;
    for (const IgcContourSegment& seg : contour.segments()) s.push_back(&seg);
    EXPECT_EQ(s[0]->kind(), 2);
    EXPECT_EQ(s[0]->controlPoint1(), IgcFXY(0.5, 0.5));
    EXPECT_EQ(s[0]->controlPoint2(), IgcFXY(0.25, 0.5));
    EXPECT_EQ(s[0]->end(), IgcFXY(0.25, 0.75));
    // The closing segment leaves by the third knot's outgoing point (1.0, 0.5) and arrives by the
    // first knot's incoming point (0.125, 0.0), which no other segment uses.
    EXPECT_EQ(s[2]->controlPoint1(), IgcFXY(1.0, 0.5));
    EXPECT_EQ(s[2]->controlPoint2(), IgcFXY(0.125, 0.0));
    EXPECT_EQ(s[2]->end(), IgcFXY(0.5, 0.25));
  }
}

TEST(IgcFfPhotoshopResourceReader, DisplayInfoKindMapsToColorIndicates) {
  struct Case {
    unsigned char kind, indicates;
  } cases[] = {{0, 1}, {1, 2}, {2, 4}, {3, 0}, {255, 0}};
  // Kinds 0, 1 and 2 map to the single bits 1, 2 and 4; the other two kinds tried, 3 and 255, give
  // 0 instead of a shifted bit.
  for (const Case& c : cases) {
    // Fourteen bytes: color space, four color components, opacity, the kind and a final zero byte.
    // Distinct numbers in each field would expose a swapped or shifted read.
    std::string data = be16(2) + be16(10) + be16(20) + be16(30) + be16(40) + be16(50) + char(c.kind) + '\0';
    alphaChannelParams a = memoryReader(block(1007, "", data))->alphaChannel();
    EXPECT_EQ(a.colorIndicates, c.indicates);
    EXPECT_EQ(a.colorSpace, 2);
    EXPECT_EQ(a.color[0], 10);
    EXPECT_EQ(a.color[3], 40);
    EXPECT_EQ(a.opacity, 50);
  }
}

TEST(IgcFfPhotoshopResourceReader, UnicodeNameReplacesThePlainName) {
  // The count of 4 includes the terminating zero: three letters and the zero, two bytes each, make
  // 8 bytes.
  std::string uni = be32(4) + std::string("\0A\0l\0f\0\0", 8);
  alphaChannelParams a = memoryReader(block(1006, "", "\x05Plain") + block(1045, "", uni))->alphaChannel();
  EXPECT_STREQ(a.name, "Alf");
  EXPECT_STREQ(memoryReader(block(1006, "", "\x05Plain"))->alphaChannel().name, "Plain");
}

TEST(IgcFfPhotoshopResourceReader, ThumbnailOffsetPointsAtTheJpegData) {
  // The thumbnail header is 28 bytes, six 32-bit fields and two 16-bit ones, and the JPEG data
  // follows it directly. The sixth field, 4, is the length of that data.
  std::string header = be32(1) + be32(8) + be32(8) + be32(24) + be32(192) + be32(4) + be16(24) + be16(1);
  std::string jpeg = "\xFF\xD8\xFF\xD9";
  for (unsigned id : {1033u, 1036u}) {
    std::string lead = kRes300;
    Reader r = memoryReader(lead + block(id, "", header + jpeg));
    // The offset counts from the start of the sequence, not of the block. The lead block takes 28
    // bytes, then come 12 of block header and 28 of thumbnail header, which makes 68.
    EXPECT_EQ(r->thumbnailOffset(), static_cast<int>(lead.size() + 12 + 28));
    EXPECT_EQ(r->thumbnailNewFormat_, id == 1036);
  }
  std::string bad = header;
  // Byte 25 is the low byte of the 16-bit field at 24, so 24 bits per pixel become 32. Such a
  // header, like data that does not start with FF D8, leaves the offset at -1.
  bad[25] = 32;  // 32 bits per pixel
  EXPECT_EQ(memoryReader(block(1036, "", bad + jpeg))->thumbnailOffset(), -1);
  EXPECT_EQ(memoryReader(block(1036, "", header + "\xFF\xD9"))->thumbnailOffset(), -1);
}

TEST(IgcFfPhotoshopResourceReader, IptcAndIccAreKeptAsBytes) {
  Reader r = memoryReader(block(1028, "", "iptc!") + block(1039, "", "profile") + kRes300);
  // Data of odd size is kept together with its pad byte, so five bytes come back as six and the
  // seven of the profile as eight.
  EXPECT_EQ(text(r->iptcRecord()), std::string("iptc!\0", 6));
  EXPECT_EQ(text(r->iccProfile_), std::string("profile\0", 8));
  EXPECT_EQ(horizontal(r), 300.5);
}

// Every way the data can be malformed ends in values, never in a throw, a
// read outside the data or an allocation the data cannot back.
TEST(IgcFfPhotoshopResourceReader, MalformedBlocksEndTheParseQuietly) {
  // Follows the damaged block in the cases below. If only the contents are bad, the block's size
  // still leads to this one and 300.5 is read; if the signature, the size or the path's record
  // length is wrong, the parse stops and the resolution stays 0.
  const std::string tail = kRes300;
  struct Case {
    const char* what;
    std::string bytes;
    bool tailRead;  // the block after it is still found
  } cases[] = {
      {"bad signature", "8BIX" + tail.substr(4) + tail, false},
      {"1005 too short", block(1005, "", "\x01\x2C") + tail, true},
      {"1007 too short", block(1007, "", std::string(13, '\x01')) + tail, true},
      {"1033 too short", block(1033, "", std::string(29, '\0')) + tail, true},
      {"1036 size 0", block(1036, "", "") + tail, true},
      {"1045 too short", block(1045, "", "\0\0") + tail, true},
      {"1045 count past the block", block(1045, "", be32(200) + std::string("\0A", 2)) + tail, true},
      {"1006 name past the block", block(1006, "", "\x09" "ab") + tail, true},
      {"2999 name past the block", block(2999, "", "\x09" "ab") + tail, true},
      {"1039 size past the end", block(1039, "", "abcd", 0xFFFFFFFF) + tail, false},
      {"1028 size past the end", block(1028, "", "abcd", 0x7FFFFFFF) + tail, false},
      {"1039 size 2^31 - 2", block(1039, "", "", 0x7FFFFFFE) + tail, false},
      {"path not a multiple of 26", block(2000, "p", std::string(27, '\0')) + tail, false},
      {"knots before any length record", block(2000, "p", knot(1, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5)) + tail, true},
      {"knots beyond the count", block(2000, "p", lengthRecord(0, 1) + knot(1, 0, 0, 0, 0, 0, 0) + knot(1, 0, 0, 0, 0, 0, 0)) + tail, true},
      {"unknown selector", block(2000, "p", be16(9) + std::string(24, '\0')) + tail, true},
      {"size past the end", block(1008, "", "", 0x7FFFFFFF) + tail, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reader r = memoryReader(c.bytes);
    EXPECT_NO_THROW(r->clipPath());
    EXPECT_EQ(horizontal(r), c.tailRead ? 300.5 : 0);
    EXPECT_FALSE(r->iccProfile_);
  }
  // Knots outside a subpath add nothing.
  const std::string stray = knot(1, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5) + knot(1, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25);
  // Path "p" has no length record, so its knots build nothing. Path "q" announces one knot and
  // gets four, of which only the first is used. Both still count as paths.
  Reader r = memoryReader(block(2000, "p", stray) + block(2001, "q", lengthRecord(0, 1) + stray + stray));
  IgcPath paths[5];
  r->clipPath();
  r->embeddedPaths(paths);
  EXPECT_TRUE(paths[0].isEmpty());
  ASSERT_EQ(paths[1].contours().count(), 1);
  EXPECT_EQ(paths[1].contours().first()->segmentCount(), 1);
  EXPECT_EQ(r->pathCount_, 2);
}

namespace {

// A source that hands out 16 bytes a chunk and notes the most engine heap
// in use when it is asked for more: an allocation made for a block's data
// before reading it shows there.
class ChunkedReader : public IgcFfPhotoshopResourceReader {
 public:
  explicit ChunkedReader(std::string bytes) : bytes_(std::move(bytes)) {}
  // Resets the read position and takes the heap baseline, so that grown_ measures growth since the
  // restart and not what was already allocated.
  void restart() override {
    at_ = 0;
    base_ = IgcHeapStatistics().payload;
  }
  std::int64_t totalLength() override { return static_cast<std::int64_t>(bytes_.size()); }
  void nextChunk(std::int64_t& count, const unsigned char*& bytes) override {
    // Measured before the end check, so that the request that runs out of data is counted as well.
    grown_ = std::max(grown_, IgcHeapStatistics().payload - base_);
    // Has to come before the subtraction below: consume can move at_ past the end, and the
    // unsigned difference would then wrap to a huge number.
    if (at_ >= bytes_.size()) throw new IgcFfEx_PhotoshopUnexpectedEndOfBuffer(IgcNewWhere("test", __LINE__));
    count = static_cast<std::int64_t>(std::min<std::size_t>(16, bytes_.size() - at_));
    bytes = reinterpret_cast<const unsigned char*>(bytes_.data()) + at_;
    at_ += static_cast<std::size_t>(count);
  }
  // nextChunk has already moved past the bytes it handed out, so n is a further distance to skip
  // without looking at the data.
  void consume(std::int64_t n) override { at_ += static_cast<std::size_t>(n); }
  std::int64_t grown_ = 0;

 private:
  std::string bytes_;
  std::size_t at_ = 0;
  std::int64_t base_ = 0;
};

}  // namespace

// IPTC and ICC sizes beyond the sequence allocate nothing.
TEST(IgcFfPhotoshopResourceReader, DataSizesBeyondTheSequenceAllocateNothing) {
  for (unsigned id : {1028u, 1039u}) {
    SCOPED_TRACE(id);
    // The size field claims 256 MiB while only 40 data bytes follow. The 1 MiB limit below leaves
    // room for small allocations of the parse itself but not for a buffer of the claimed size.
    IgcSmartPointer<ChunkedReader> r(new ChunkedReader(block(id, "", std::string(40, 'd'), 256 << 20) + kRes300));
    r->clipPath();
    EXPECT_LT(r->grown_, 1 << 20);
    EXPECT_FALSE(r->iccProfile_);
    EXPECT_FALSE(r->iptcRecord());
    // Within the sequence, the data is read through the same source.
    IgcSmartPointer<ChunkedReader> ok(new ChunkedReader(block(id, "", std::string(40, 'd')) + kRes300));
    // iptcRecord parses by itself, whereas iccProfile_ is a plain field; the comma expression
    // therefore runs clipPath first.
    EXPECT_EQ(text(id == 1028 ? ok->iptcRecord() : (ok->clipPath(), ok->iccProfile_)), std::string(40, 'd'));
  }
}

// Cut at every byte: each prefix parses to the values of its whole blocks.
TEST(IgcFfPhotoshopResourceReader, TruncatedAtEveryByteKeepsWholeBlocks) {
  std::string clipName = std::string("\x01P", 2) + std::string("\0\0\x33\x33\0\x01", 6);
  const std::string head = block(2000, "P", trianglePath()) + block(2999, "", clipName) + block(1039, "", "icc");
  const std::string all = head + kRes300;
  // The resolution block comes last, so it may show only at the full length; a cut in its last
  // byte already loses it. From head.size() on, the three blocks before it must be intact.
  for (std::size_t n = 0; n <= all.size(); ++n) {
    Reader r = memoryReader(all.substr(0, n));
    EXPECT_NO_THROW(r->clipPath());
    EXPECT_EQ(horizontal(r), n == all.size() ? 300.5 : 0) << n;
    if (n >= head.size()) {
      EXPECT_STREQ(r->clipPath().name(), "P");
      EXPECT_EQ(text(r->iccProfile_), std::string("icc\0", 4));
    }
  }
}

TEST(IgcFfPhotoshopResourceReader, FileRegionReadsLikeMemory) {
  PictavoTest::TempDir dir;
  std::string bytes;
  // More than one 1024-byte chunk, so blocks straddle chunks.
  for (int i = 0; i < 60; ++i) bytes += block(1008, "caption", std::string(17, 'c'));
  // The sixty filler blocks take 36 bytes each, 2160 in all, so the path and the resolution lie
  // beyond the second chunk.
  bytes += block(2000, "P", trianglePath()) + kRes300;
  const std::string prefix = "HEADER";
  PictavoTest::writeFile(dir.file("r.bin"), prefix + bytes + "TRAILER");
  IgcSmartPointer<IgcFileRaw> file = IgcFileRaw::open(IgcPathName(dir.file("r.bin").c_str()), IgcFileRaw::ModeRead);

  // The region starts after the 6 bytes of "HEADER" and ends before "TRAILER", so neither is taken
  // for a block.
  Reader r(new IgcFfBinaryFilePhotoshopResourceReader(file.get(), static_cast<std::int64_t>(bytes.size()), 6));
  EXPECT_EQ(horizontal(r), 300.5);
  EXPECT_EQ(embeddedNames(r), std::vector<std::string>{"P"});

  // A region that claims more than the file holds ends quietly.
  Reader past(new IgcFfBinaryFilePhotoshopResourceReader(file.get(), 1 << 30, 6));
  EXPECT_EQ(horizontal(past), 300.5);
  // Three bytes less cut into the resolution block's data: that value is lost, while the path
  // before it stays.
  Reader cut(new IgcFfBinaryFilePhotoshopResourceReader(file.get(), static_cast<std::int64_t>(bytes.size()) - 3, 6));
  EXPECT_EQ(horizontal(cut), 0);
  EXPECT_EQ(embeddedNames(cut), std::vector<std::string>{"P"});
}

TEST(IgcFfPhotoshopResourceReader, ParsesOnceUnderConcurrentQueries) {
  std::string bytes;
  // Four hundred paths make the parse long enough for the threads to overlap in it. The ids end at
  // 2399, well below 2999.
  for (int i = 0; i < 400; ++i) bytes += block(2000 + i, std::string(1, char('a' + i % 26)), trianglePath());
  for (int round = 0; round < 5; ++round) {
    Reader r = memoryReader(bytes + kRes300);
    // Must equal the number of threads started below; a higher count would keep them all spinning
    // forever.
    std::atomic<int> waiting{8};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&] {
        // All start together, so that queries meet inside the parse.
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();
        EXPECT_EQ(horizontal(r), 300.5);
        // Reads the field directly, which is valid only because the query above returns after the
        // parse is complete. A second parse adding to the count would show as more than 400.
        EXPECT_EQ(r->pathCount_, 400);
      });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(r->pathCount_, 400);
  }
}
