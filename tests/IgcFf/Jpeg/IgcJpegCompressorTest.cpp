// The engine's compressor: one DQT and one DHT segment for the frame, the
// tables-only stream, errors and the life of installed destinations.

#include "IgcFf/Jpeg/IgcJpegCompressor.h"

#include <gtest/gtest.h>

#include "IgcFf/Jpeg/Support/IgcJpegTestFiles.h"

using namespace IgcJpegTest;

namespace {

struct Segment {
  int marker;
  std::size_t length;
  std::size_t at;
};

// The marker segments before the first SOS, then SOS.
std::vector<Segment> segments(const Bytes& j) {
  std::vector<Segment> out;
  std::size_t i = 2;
  while (i + 4 <= j.size() && j[i] == 0xFF) {
    const int m = j[i + 1];
    if (m == 0xD9) break;
    const std::size_t len = static_cast<std::size_t>(j[i + 2] << 8 | j[i + 3]);
    out.push_back({m, len, i});
    if (m == 0xDA) break;
    i += 2 + len;
  }
  return out;
}

Bytes taken(IgcJpegDstMem& dst) {
  const auto b = dst.take();
  return Bytes(b.begin(), b.end());
}

int count(const std::vector<Segment>& s, int marker) {
  int n = 0;
  for (const Segment& x : s) n += x.marker == marker;
  return n;
}

}  // namespace

TEST(IgcJpegCompressor, FrameTablesGoInOneDqtAndOneDht) {
  struct Case {
    int comps;
    J_COLOR_SPACE space;
    std::size_t dqt, dht;  // segment lengths
  } cases[] = {
      // Gray: one 8-bit table; DC 0 (12 values) and AC 0 (162 values).
      {1, JCS_GRAYSCALE, 2 + 65, 2 + (17 + 12) + (17 + 162)},
      // Colour: luma and chroma tables; DC 0, AC 0, DC 1, AC 1.
      {3, JCS_RGB, 2 + 2 * 65, 2 + (17 + 12) + (17 + 162) + (17 + 12) + (17 + 162)},
  };
  for (const Case& c : cases) {
    const Bytes jpeg = encode(pattern(24, 16, c.comps), 24, 16, c.comps, c.space, 75);
    const auto s = segments(jpeg);
    EXPECT_EQ(count(s, 0xDB), 1);
    EXPECT_EQ(count(s, 0xC4), 1);
    for (const Segment& x : s) {
      if (x.marker == 0xDB) {
        EXPECT_EQ(x.length, c.dqt);
      }
      if (x.marker == 0xC4) {
        EXPECT_EQ(x.length, c.dht);
      }
    }
    EXPECT_EQ(decodeAll(jpeg).size(), static_cast<std::size_t>(24 * 16 * c.comps));
  }
}

// Optimised and progressive streams too: one DQT for the frame, at most one
// DHT before each scan, and the stream decodes as before the join.
TEST(IgcJpegCompressor, EveryCodingJoinsItsTables) {
  struct Case {
    const char* what;
    int comps;
    J_COLOR_SPACE space;
    bool optimize, progressive;
    int restartRows;
    bool joins;  // libjpeg writes segments back to back (a gray or CMYK progressive scan uses one table)
  } cases[] = {
      {"gray optimised", 1, JCS_GRAYSCALE, true, false, 0, true},
      {"rgb optimised", 3, JCS_RGB, true, false, 0, true},
      {"rgb optimised, restart markers", 3, JCS_RGB, true, false, 1, true},
      {"gray progressive", 1, JCS_GRAYSCALE, false, true, 0, false},
      {"rgb progressive", 3, JCS_RGB, false, true, 0, true},
      {"rgb progressive, restart markers", 3, JCS_RGB, false, true, 1, true},
      {"cmyk progressive", 4, JCS_CMYK, false, true, 0, false},
      {"rgb fixed", 3, JCS_RGB, false, false, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int w = 61, h = 45;
    const Bytes px = pattern(w, h, c.comps);
    // Through the engine's writer, or libjpeg's alone.
    auto stream = [&](bool engine) {
      IgcSmartPointer<IgcJpegDstMem> dst(new IgcJpegDstMem(256));  // filled many times over
      IgcJpegCompressor comp(dst.get());
      comp.setImage(w, h, c.comps, c.space);
      comp.setQuality(80);
      comp.setRestartRows(c.restartRows);
      comp.cinfo()->optimize_coding = c.optimize ? TRUE : FALSE;
      if (c.progressive) comp.setProgressive();
      if (engine)
        comp.start();
      else
        jpeg_start_compress(comp.cinfo(), TRUE);
      comp.writeRows(px.data(), w * c.comps, h);
      comp.finish();
      return taken(*dst);
    };
    const Bytes jpeg = stream(true);
    const std::vector<Part> parts = streamParts(jpeg);
    int dqt = 0, sos = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      dqt += parts[i].code == 0xDB;
      sos += parts[i].code == 0xDA;
      if (i > 0 && (parts[i].code == 0xDB || parts[i].code == 0xC4)) {
        EXPECT_NE(parts[i - 1].code, parts[i].code) << i;
      }
    }
    EXPECT_EQ(dqt, 1);
    if (c.progressive) {
      EXPECT_GT(sos, 4);
    } else {
      EXPECT_EQ(sos, 1);
    }
    ASSERT_FALSE(parts.empty());
    EXPECT_EQ(parts.back().code, 0xD9);
    // libjpeg's own stream, its segments joined, is ours; both decode alike.
    const Bytes reference = stream(false);
    EXPECT_EQ(streamParts(reference).size() > parts.size(), c.joins);
    EXPECT_TRUE(joinedTables(streamParts(reference)) == parts);
    EXPECT_EQ(decodeAll(jpeg), decodeAll(reference));
  }
}

// Segments the caller writes pass through as they are: a DQT and a DHT back
// to back stay two segments, a comment stays whole.
TEST(IgcJpegCompressor, CallerMarkersKeepTheirKinds) {
  const Bytes px = pattern(16, 16, 1);
  Bytes dqt(65, 1);
  dqt[0] = 2;  // table 2, which no component uses
  Bytes dht(17 + 1, 0);
  dht[0] = 3;  // DC table 3: one code of one bit
  dht[1] = 1;
  Bytes comment = {'h', 0xFF, 'i'};
  auto stream = [&](bool engine) {
    IgcSmartPointer<IgcJpegDstMem> dst(new IgcJpegDstMem);
    IgcJpegCompressor c(dst.get());
    c.setImage(16, 16, 1, JCS_GRAYSCALE);
    if (engine)
      c.start();
    else
      jpeg_start_compress(c.cinfo(), TRUE);
    jpeg_write_marker(c.cinfo(), 0xDB, dqt.data(), static_cast<unsigned>(dqt.size()));
    jpeg_write_marker(c.cinfo(), 0xC4, dht.data(), static_cast<unsigned>(dht.size()));
    jpeg_write_marker(c.cinfo(), JPEG_COM, comment.data(), static_cast<unsigned>(comment.size()));
    c.writeRows(px.data(), 16, 16);
    c.finish();
    return taken(*dst);
  };
  const std::vector<Part> ours = streamParts(stream(true)), plain = streamParts(stream(false));
  EXPECT_TRUE(ours == joinedTables(plain));
  ASSERT_GE(ours.size(), 4u);
  EXPECT_EQ(ours[1].code, 0xDB);
  EXPECT_EQ(ours[1].body, dqt);
  EXPECT_EQ(ours[2].code, 0xC4);
  EXPECT_EQ(ours[2].body, dht);
  EXPECT_EQ(ours[3].code, JPEG_COM);
  EXPECT_EQ(ours[3].body, comment);
}

// Three components sharing one table: the table once.
TEST(IgcJpegCompressor, SharedTablesAreWrittenOnce) {
  IgcSmartPointer<IgcJpegDstMem> dst(new IgcJpegDstMem);
  IgcJpegCompressor c(dst.get());
  c.setImage(16, 16, 3, JCS_RGB);
  c.setQuality(90);
  for (int i = 0; i < 3; ++i) {
    c.cinfo()->comp_info[i].quant_tbl_no = 0;
    c.cinfo()->comp_info[i].dc_tbl_no = 0;
    c.cinfo()->comp_info[i].ac_tbl_no = 0;
  }
  c.start();
  const Bytes img = pattern(16, 16, 3);
  c.writeRows(img.data(), 48, 16);
  c.finish();
  const auto s = segments(taken(*dst));
  ASSERT_EQ(count(s, 0xDB), 1);
  ASSERT_EQ(count(s, 0xC4), 1);
  for (const Segment& x : s) {
    if (x.marker == 0xDB) {
      EXPECT_EQ(x.length, 2u + 65);
    }
    if (x.marker == 0xC4) {
      EXPECT_EQ(x.length, 2u + (17 + 12) + (17 + 162));
    }
  }
}

// Tables too fine for 8 bits: a 16-bit DQT entry (129 bytes) and SOF1.
TEST(IgcJpegCompressor, CoarseTablesAreWrittenWithSixteenBitPrecision) {
  IgcSmartPointer<IgcJpegDstMem> dst(new IgcJpegDstMem);
  IgcJpegCompressor c(dst.get());
  c.setImage(16, 16, 1, JCS_GRAYSCALE);
  c.setQuality(1, false);
  c.start();
  const Bytes img = pattern(16, 16, 1);
  c.writeRows(img.data(), 16, 16);
  c.finish();
  const Bytes jpeg = taken(*dst);
  const auto s = segments(jpeg);
  for (const Segment& x : s)
    if (x.marker == 0xDB) {
      EXPECT_EQ(x.length, 2u + 129);
      EXPECT_EQ(jpeg[x.at + 4], 0x10);
    }
  EXPECT_EQ(count(s, 0xC1), 1);
  EXPECT_EQ(decodeAll(jpeg).size(), 256u);
}

TEST(IgcJpegCompressor, TablesOnlyStreamKeepsOneSegmentATable) {
  IgcSmartPointer<IgcJpegDstMem> dst(new IgcJpegDstMem);
  IgcJpegCompressor c(dst.get());
  c.setImage(16, 16, 3, JCS_RGB);
  c.writeTables();
  const auto s = segments(taken(*dst));
  EXPECT_EQ(count(s, 0xDB), 2);
  EXPECT_EQ(count(s, 0xC4), 4);
}

TEST(IgcJpegCompressor, ErrorsDestroyTheCompressorAndItsDestination) {
  IgcSmartPointer<IgcJpegDstMem> dst(new IgcJpegDstMem);
  IgcJpegCompressor c(dst.get());
  EXPECT_EQ(dst->refCount(), 2);
  c.setImage(16, 16, 3, JCS_RGB);
  // Rows before start: libjpeg's state check.
  const Bytes img = pattern(16, 16, 3);
  EXPECT_EQ(thrownText([&] { c.writeRows(img.data(), 48, 16); }).rfind("Internal Logic Error: Improper call to JPEG library in state", 0), 0u);
  EXPECT_FALSE(c.alive());
  EXPECT_EQ(dst->refCount(), 1);
  EXPECT_EQ(thrownText([&] { c.finish(); }), "Internal Logic Error: JPEG compressor used after an error");
  IgcJpegCompressor empty(new IgcJpegDstMem);
  EXPECT_EQ(thrownText([&] { empty.setImage(0, 16, 3, JCS_RGB); }), "Internal Logic Error: Empty JPEG image (DNL not supported)");
}
