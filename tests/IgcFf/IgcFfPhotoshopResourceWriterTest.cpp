/*
 * Writes Photoshop resources from chosen field values and checks the bytes, the sizes and what the
 * reader makes of them. The tests set the fields of a writer, mostly through fill, and call
 * writeAll, which sends the blocks to a string, a memory buffer or a file. The string output
 * serves as the reference for the other two sinks. Paths are given in pixels, normalized to the
 * unit square before writing and scaled back after reading.
 */
#include "IgcFf/IgcFfPhotoshopResourceWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "IgcFf/IgcFfException.h"
#include "IgcFf/IgcFfPhotoshopResourceReader.h"
#include "IgcFf/PsResBytes.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcPathName.h"
#include "TestFiles.h"

using namespace PsRes;

namespace {

// A path in pixels of a 200 x 100 image: a closed curve contour and an open
// line contour that ends where it starts (a subpath's knots hold the start
// points of its segments, the last returning to the first).
IgcPath pixelPath(const char* name) {
  IgcPath p;
  p.moveTo(IgcFXY(20, 10));
  p.curveTo(IgcFXY(60, 10), IgcFXY(100, 30), IgcFXY(120, 50));
  p.curveTo(IgcFXY(150, 70), IgcFXY(40, 90), IgcFXY(20, 10));
  p.closeContour();
  p.moveTo(IgcFXY(10, 90));
  p.lineTo(IgcFXY(190, 90));
  p.lineTo(IgcFXY(190, 60));
  p.lineTo(IgcFXY(10, 90));
  p.setName(name);
  return p;
}

// Each bit of items switches on one group of blocks, so 0 to 63 covers every combination and 63
// sets them all. Names and data of odd and even length are mixed on purpose: "Odd" needs no pad
// after its length byte, "Even" needs one, and the seven-byte profile needs a data pad.
void fill(IgcFfPhotoshopResourceWriter& w, unsigned items) {
  if (items & 1) w.resolution_[0] = w.resolution_[1] = 300.5;
  if (items & 2) {
    w.clipPath_ = IgcFfPhotoshopPathNormalize(pixelPath("Clip"), 200, 100);
    w.clipPathFlatness_ = 0.2;
  }
  if (items & 4) {
    w.embeddedPaths_[0] = IgcFfPhotoshopPathNormalize(pixelPath("Odd"), 200, 100);
    // Slot 3 with slots 1 and 2 left empty: the writer has to skip the gap and not stop at the
    // first empty slot.
    w.embeddedPaths_[3] = IgcFfPhotoshopPathNormalize(pixelPath("Even"), 200, 100);
  }
  if (items & 8) std::strcpy(w.alphaChannel_.name, "Alpha 1");
  if (items & 16) {
    w.alphaChannel_.colorIndicates = 4;
    w.alphaChannel_.opacity = 50;
  }
  if (items & 32) w.iccProfile_ = buffer("odd-icc");
}

}  // namespace

TEST(IgcFfPhotoshopResourceWriter, TotalSizeIsWhatWriteAllWritesForEveryCombination) {
  for (unsigned items = 0; items < 64; ++items) {
    SCOPED_TRACE(items);
    StringWriter w;
    fill(w, items);
    // Asked before anything is written, because a caller needs the size to allocate the buffer. It
    // must include headers, name pads and data pads.
    const std::int32_t total = w.totalSize();
    EXPECT_EQ(w.writeAll(), total);
    EXPECT_EQ(static_cast<std::int32_t>(w.out.size()), total);
    EXPECT_EQ(w.out.size() % 2, 0u);

    // What was written reads back.
    IgcSmartPointer<IgcFfPhotoshopResourceReader> r(new IgcFfMemoryPhotoshopResourceReader(buffer(w.out)));
    double h, v;
    // This query also parses, which the direct reads of pathCount_ and iccProfile_ further down
    // depend on.
    r->resolution(h, v);
    EXPECT_EQ(h, items & 1 ? 300.5 : 0);
    EXPECT_STREQ(r->clipPath().name(), items & 2 ? "Clip" : "");
    EXPECT_EQ(r->pathCount_, (items & 2 ? 1 : 0) + (items & 4 ? 2 : 0));
    alphaChannelParams a = r->alphaChannel();
    EXPECT_STREQ(a.name, items & 8 ? "Alpha 1" : "");
    EXPECT_EQ(a.colorIndicates, items & 16 ? 4 : 0);
    // With no display info set, no opacity is written, and the reader reports its own 101. The
    // same default in the writer must not turn into a block.
    EXPECT_EQ(a.opacity, items & 16 ? 50 : 101);
    EXPECT_EQ(text(r->iccProfile_), items & 32 ? std::string("odd-icc\0", 8) : "");
  }
}

TEST(IgcFfPhotoshopResourceWriter, PathIdsRunFrom2000InWritingOrder) {
  StringWriter w;
  // The clip path is written first and takes 2000, so the embedded paths in slots 0 and 3 get 2001
  // and 2002: ids follow the writing order, not the slot numbers.
  fill(w, 2 | 4);
  w.writeAll();
  const std::string clipHead = "8BIM" + be16(2000) + "\x04" "Clip\0";
  ASSERT_EQ(w.out.substr(0, clipHead.size()), clipHead);
  EXPECT_NE(w.out.find("8BIM" + be16(2999)), std::string::npos);
  EXPECT_NE(w.out.find("8BIM" + be16(2001) + "\x03" "Odd"), std::string::npos);
  EXPECT_NE(w.out.find("8BIM" + be16(2002) + "\x04" "Even\0"), std::string::npos);

  StringWriter noClip;
  fill(noClip, 4);
  // Without a clip path the first embedded path takes 2000. The ten bytes compared are signature,
  // id, length byte and "Odd".
  noClip.writeAll();
  EXPECT_EQ(noClip.out.substr(0, 10), "8BIM" + be16(2000) + "\x03" "Odd");
}

// The record selectors of a path: fill rule, then per contour its length
// record and one knot per segment (curves unlinked, lines linked; closed or open).
TEST(IgcFfPhotoshopResourceWriter, PathRecordSelectors) {
  IgcPath p = pixelPath("s");
  // Adds an open contour made of one curve, which the two contours of pixelPath lack: it yields
  // length record 3 and knot 5.
  p.moveTo(IgcFXY(5, 5));
  p.curveTo(IgcFXY(6, 5), IgcFXY(7, 6), IgcFXY(5, 5));
  StringWriter w;
  w.embeddedPaths_[0] = IgcFfPhotoshopPathNormalize(p, 200, 100);
  w.writeAll();
  // Signature, id, the name "s" with its length byte, and the size: 12 bytes before the first
  // record.
  const std::size_t data = 4 + 2 + 2 + 4;
  std::vector<int> selectors;
  // Records are 26 bytes long and start with a 16-bit selector. The path is the only block
  // written, so the loop runs over its ten records and then ends.
  for (std::size_t at = data; at + 26 <= w.out.size(); at += 26)
    selectors.push_back(static_cast<unsigned char>(w.out[at]) << 8 | static_cast<unsigned char>(w.out[at + 1]));
  // 6 is the fill rule; 0, 2, 2 the closed curves; 3, 4, 4, 4 the open lines; 3, 5 the open curve.
  EXPECT_EQ(selectors, (std::vector<int>{6, 0, 2, 2, 3, 4, 4, 4, 3, 5}));
}

TEST(IgcFfPhotoshopResourceWriter, FlatnessBytesAndTheirReading) {
  struct Case {
    double flatness;
    std::string bytes;
    double readBack;
  } cases[] = {
      {0.2, std::string("\0\0\x33\x33", 4), 0.2},
      {0.1, std::string("\0\0\0\0", 4), 0},
      {100.5, std::string("\0\0\0\0", 4), 0},
      {1.5, std::string("\0\x01\x80\0", 4), 1.5},
      {2.25, std::string("\0\x02\x40\x40", 4), 2.3},
  };
  // 0.1 and 100.5 are written as zero and read back as 0. For 2.25 the bytes mean 2 + 0x4040 /
  // 65536, about 2.251, which the reader rounds to 2.3; 0.2 and 1.5 survive the trip.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flatness);
    StringWriter w;
    fill(w, 2);
    w.clipPathFlatness_ = c.flatness;
    w.writeAll();
    const std::size_t at = w.out.find("8BIM" + be16(2999));
    ASSERT_NE(at, std::string::npos);
    // Header (12), then the name "Clip" with its length byte.
    EXPECT_EQ(w.out.substr(at + 12, 5), "\x04" "Clip");
    // The flatness follows the name directly, at an odd offset and with no pad between them: 12 +
    // 5 is 17.
    EXPECT_EQ(w.out.substr(at + 17, 4), c.bytes);
    EXPECT_EQ(w.out.substr(at + 21, 2), std::string("\0\x01", 2));
    IgcSmartPointer<IgcFfPhotoshopResourceReader> r(new IgcFfMemoryPhotoshopResourceReader(buffer(w.out)));
    r->clipPath();
    EXPECT_DOUBLE_EQ(r->clipPathFlatness_, c.readBack);
  }
}

TEST(IgcFfPhotoshopResourceWriter, PathsRoundTripThroughUnitCoordinates) {
  StringWriter w;
  fill(w, 2 | 4);
  w.writeAll();
  IgcSmartPointer<IgcFfPhotoshopResourceReader> r(new IgcFfMemoryPhotoshopResourceReader(buffer(w.out)));
  // Besides giving the clip path, this query does the parse that embeddedPaths needs.
  IgcPath clip = IgcFfPhotoshopPathDenormalize(r->clipPath(), 200, 100);
  IgcPath embedded[5];
  r->embeddedPaths(embedded);
  const IgcPath expected = pixelPath("x");
  // The embedded paths were written from slots 0 and 3 but come back in 0 and 1, since the reader
  // fills its slots without gaps.
  for (const IgcPath* p : {&clip, &embedded[0], &embedded[1]}) {
    ASSERT_EQ(p->contours().count(), 2);
    // The clip path was scaled back to pixels above and must not be scaled twice; the embedded
    // ones are still in unit coordinates.
    const IgcPath back = p == &clip ? *p : IgcFfPhotoshopPathDenormalize(*p, 200, 100);
    auto c = back.contours().begin();
    auto e = expected.contours().begin();
    for (int k = 0; k < 2; ++k, ++c, ++e) {
      EXPECT_EQ((*c).closed(), (*e).closed());
      // A tolerance is needed because unit coordinates are stored as fixed point with 24 fraction
      // bits: one step is 200 / 2^24, about 0.000012 pixels here.
      EXPECT_NEAR((*c).startPoint().x, (*e).startPoint().x, 1e-4);
      // Lines come back as curves whose control points lie on their ends.
      auto cs = (*c).segments().begin();
      for (const IgcContourSegment& es : (*e).segments()) {
        const IgcContourSegment& got = *cs;
        EXPECT_NEAR(got.end().x, es.end().x, 1e-4);
        EXPECT_NEAR(got.end().y, es.end().y, 1e-4);
        // Control points are compared for curves only, as a line in the expected path has none to
        // compare with.
        if (es.kind() == 2) {
          EXPECT_NEAR(got.controlPoint1().x, es.controlPoint1().x, 1e-4);
          EXPECT_NEAR(got.controlPoint1().y, es.controlPoint1().y, 1e-4);
          EXPECT_NEAR(got.controlPoint2().x, es.controlPoint2().x, 1e-4);
          EXPECT_NEAR(got.controlPoint2().y, es.controlPoint2().y, 1e-4);
        }
        ++cs;
      }
    }
  }
}

TEST(IgcFfPhotoshopResourceWriter, ResolutionAndDisplayInfoBytes) {
  StringWriter w;
  w.resolution_[0] = 300.5;
  w.resolution_[1] = 72;
  w.alphaChannel_.colorIndicates = 1;
  w.alphaChannel_.opacity = 100;
  w.writeAll();
  // The resolution block takes 28 bytes, 12 of header and 16 of data, so the display info must
  // start at offset 28.
  EXPECT_EQ(w.out.substr(0, 28), block(1005, "", std::string("\x01\x2C\x80\0\0\x01\0\x01\0\x48\0\0\0\x01\0\x01", 16)));
  // colorIndicates 1 is written as kind 0, the reverse of the reader's mapping. The color was not
  // set, so its four components go out as the default 255.
  EXPECT_EQ(w.out.substr(28),
            block(1007, "", be16(0) + be16(255) + be16(255) + be16(255) + be16(255) + be16(100) + std::string(2, '\0')));
}

// A 255-character name keeps its full count in the Unicode block and reads back whole.
TEST(IgcFfPhotoshopResourceWriter, LongestAlphaNameRoundTrips) {
  StringWriter w;
  // 255 is the longest name a one-byte length can describe, and the terminator then sits at index
  // 255.
  std::memset(w.alphaChannel_.name, 'n', 255);
  w.alphaChannel_.name[255] = 0;
  w.writeAll();
  const std::size_t at = w.out.find("8BIM" + be16(1045));
  ASSERT_NE(at, std::string::npos);
  // The count is 256 because it includes the terminating zero.
  EXPECT_EQ(w.out.substr(at + 12, 4), be32(256));
  // The plain block alone gives the same name.
  std::string plainOnly = w.out.substr(0, at);
  IgcSmartPointer<IgcFfPhotoshopResourceReader> r(new IgcFfMemoryPhotoshopResourceReader(buffer(w.out)));
  EXPECT_EQ(std::string(r->alphaChannel().name), std::string(255, 'n'));
  IgcSmartPointer<IgcFfPhotoshopResourceReader> plain(new IgcFfMemoryPhotoshopResourceReader(buffer(plainOnly)));
  EXPECT_EQ(std::string(plain->alphaChannel().name), std::string(255, 'n'));
}

TEST(IgcFfPhotoshopResourceWriter, MemorySinkOneByteShortThrowsAfterWhatFits) {
  StringWriter all;
  fill(all, 63);
  const std::int32_t total = all.totalSize();
  all.writeAll();

  IgcSmartPointer<IgcBufBase> buf = IgcBufBase::create(total - 1, 8);
  // Filled with a byte other than zero, so that a position the writer skipped would differ from
  // the expected output, pad bytes included.
  std::memset(buf->rwData(), 0xEE, static_cast<std::size_t>(total - 1));
  IgcSmartPointer<IgcFfMemoryPhotoshopResourceWriter> w(new IgcFfMemoryPhotoshopResourceWriter(buf));
  fill(*w, 63);
  try {
    w->writeAll();
    FAIL() << "no throw";
  } catch (IgcFfEx_PhotoshopBufferOverflow* e) {
    // The exception is thrown as a pointer, so the handler has to take charge of the object.
    IgcExceptionPtr held(e);
    EXPECT_STREQ(e->description(), "Buffer overflow while writing Photoshop resources");
  }
  // The last write (the ICC pad byte) did not fit: everything before it is there.
  EXPECT_EQ(w->written(), total - 1);
  EXPECT_EQ(text(buf), all.out.substr(0, static_cast<std::size_t>(total - 1)));

  // Of the right size, it writes exactly the bytes.
  IgcSmartPointer<IgcBufBase> exact = IgcBufBase::create(total, 8);
  w->setBuffer(exact);
  IgcSmartPointer<IgcFfMemoryPhotoshopResourceWriter> w2(new IgcFfMemoryPhotoshopResourceWriter(exact));
  fill(*w2, 63);
  EXPECT_EQ(w2->writeAll(), total);
  EXPECT_EQ(text(exact), all.out);
}

TEST(IgcFfPhotoshopResourceWriter, FileSinkWritesAtItsOffset) {
  PictavoTest::TempDir dir;
  PictavoTest::writeFile(dir.file("w.bin"), "HEAD");
  IgcSmartPointer<IgcFileRaw> file =
      IgcFileRaw::open(IgcPathName(dir.file("w.bin").c_str()), IgcFileRaw::ModeReadWrite);
  IgcSmartPointer<IgcFfBinaryFilePhotoshopResourceWriter> w(new IgcFfBinaryFilePhotoshopResourceWriter(file.get(), 4));
  fill(*w, 63);
  StringWriter expected;
  fill(expected, 63);
  expected.writeAll();
  // The return value counts the bytes written and leaves out the offset of 4.
  EXPECT_EQ(w->writeAll(), static_cast<std::int32_t>(expected.out.size()));
  // Lets go of the test's reference before the file is read back by name. "HEAD" must still be in
  // front, which shows that writing started at the offset and left the earlier bytes alone.
  file = nullptr;
  EXPECT_EQ(PictavoTest::readFile(dir.file("w.bin")), "HEAD" + expected.out);
}
