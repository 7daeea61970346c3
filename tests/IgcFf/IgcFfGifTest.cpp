// The GIF codec: detection and the save mapping, opening (versions, blocks in
// front of the image, transparency), the LZW decoder on hand-made code
// streams, interlaced order, copies, the writer's tables, transparency rule
// and sub-blocks, round trips, and malformed files, which end in engine
// errors.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfException.h"
#include "IgcFf/IgcFfGifCompressor.h"
#include "IgcFf/IgcFfGifDecompressor.h"
#include "IgcFf/Support/IgcFfTestSupport.h"
#include "Irs/IrsBufAccess.h"
#include "TestFiles.h"

namespace {

// Codes of the given widths packed least significant bit first.
std::string packCodes(const std::vector<std::pair<int, int>>& codes) {
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (auto [code, width] : codes) {
    acc |= static_cast<unsigned>(code) << bits;
    bits += width;
    while (bits >= 8) {
      out.push_back(static_cast<char>(acc & 0xFF));
      acc >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) out.push_back(static_cast<char>(acc & 0xFF));
  return out;
}

// Bytes as data sub-blocks of at most 255, then the zero-length one.
std::string subBlocks(const std::string& data, bool terminate = true) {
  std::string out;
  for (std::size_t at = 0; at < data.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, data.size() - at);
    out.push_back(static_cast<char>(n));
    out += data.substr(at, n);
  }
  if (terminate) out.push_back('\0');
  return out;
}

std::string le16(int v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// A GIF89a file of w x h with a global table of 4 entries (entry i = (60 i,
// 10 + i, 200 - i)), extra blocks in front of the image, and the given
// minimum code size and data.
std::string gifFile(int w, int h, const std::string& blocks, int minCode, const std::string& data,
                    bool interlaced = false, int tableField = 1) {
  std::string s = "GIF89a" + le16(w) + le16(h) + static_cast<char>(0x80 | tableField) + '\0' + '\0';
  for (int i = 0; i < (2 << tableField); ++i) {
    s.push_back(static_cast<char>(60 * i));
    s.push_back(static_cast<char>(10 + i));
    s.push_back(static_cast<char>(200 - i));
  }
  s += blocks;
  s += ',' + le16(0) + le16(0) + le16(w) + le16(h) + static_cast<char>(interlaced ? 0x40 : 0);
  s.push_back(static_cast<char>(minCode));
  s += data;
  s += ';';
  return s;
}

std::string gce(int flags, int index) {
  return std::string("\x21\xF9\x04", 3) + static_cast<char>(flags) + '\0' + '\0' + static_cast<char>(index) + '\0';
}

class IgcFfGifTest : public ::testing::Test {
 protected:
  std::string write(const std::string& bytes, const std::string& name = "t.gif") {
    const std::string p = dir_.file(name);
    PictavoTest::writeFile(p, bytes);
    return p;
  }
  IgcSmartPointer<IgcFileRaw> open(const std::string& bytes) {
    return IgcFileRaw::open(IgcPathName(write(bytes).c_str()), IgcFileRaw::ModeRead);
  }
  PictavoTest::TempDir dir_;
};

IgcSmartPointer<IgcBag> alphaOption(bool on) {
  IgcSmartPointer<IgcBag> b = IgcBag::create();
  b->put(new IgcBagItem_bool(IgcKey_ImageDoAlpha::id(), on));
  return b;
}

// Red, green, blue (and alpha when present) of every pixel of a strip.
std::vector<int> rgba(const IrsRas& strip) {
  IrsRas rgb = strip.converted(IrsPixelType(Irs::RGB));
  std::vector<int> out;
  IrsBufReadAccess<unsigned char> acc;
  acc.openWhole(rgb);
  IrsBufAlphaReadAccess<unsigned char> alp;
  const bool alpha = strip.hasAlpha();
  if (alpha) alp.openWhole(rgb);
  const IgcRect r = rgb.rect();
  for (int y = 0; y < r.y1 - r.y0; ++y)
    for (int x = 0; x < r.x1 - r.x0; ++x) {
      for (int k = 0; k < 3; ++k) out.push_back(acc.ptr()[y * acc.rowInc() + x * acc.pixelInc() + k]);
      if (alpha) out.push_back(alp.ptr()[y * alp.rowInc() + x * alp.pixelInc()]);
    }
  return out;
}

// The palette indices a strip shows, by its colours in the 4-entry table.
std::vector<int> indices(const IrsRas& strip) {
  std::vector<int> out;
  const std::vector<int> v = rgba(strip);
  const int per = strip.hasAlpha() ? 4 : 3;
  for (std::size_t i = 0; i < v.size(); i += per) out.push_back(v[i + 1] - 10);
  return out;
}

// Codes of minimum size 2 (clear 4, end 5) at the widths the reader expects:
// 3 bits after a clear, one bit more when the table reaches 8, 16, ...
// entries (an entry comes with every code but the first after a clear).
std::string smallData(const std::vector<int>& codes, int minCode = 2) {
  std::vector<std::pair<int, int>> c;
  const int clear = 1 << minCode;
  int width = minCode + 1, next = clear + 2, limit = 2 * clear;
  bool first = true;
  for (int code : codes) {
    c.push_back({code, width});
    if (code == clear) {
      width = minCode + 1, next = clear + 2, limit = 2 * clear;
      first = true;
    } else if (code != clear + 1) {
      if (!first && next < 4096 && ++next >= limit && width < 12) {
        ++width;
        limit *= 2;
      }
      first = false;
    }
  }
  return subBlocks(packCodes(c));
}

}  // namespace

TEST_F(IgcFfGifTest, DetectsTheSignatureInThirteenBytes) {
  struct {
    std::string bytes;
    bool gif;
  } cases[] = {{"GIF89a" + std::string(7, '\0'), true},
               {"GIF90a" + std::string(7, '\0'), true},
               {"GIF89a" + std::string(6, '\0'), false},
               {"\x89PNG" + std::string(12, '\0'), false}};
  for (const auto& c : cases) EXPECT_EQ(IgcFfGif::detect(open(c.bytes).get()), c.gif) << c.bytes.size();
  IrsPixelType t(Irs::BGR);
  EXPECT_TRUE(IgcFfGif::mapSavePixelType(t));
  EXPECT_EQ(t, IrsPixelType(Irs::RGB));
  EXPECT_FALSE(IgcFfGif::mapSavePixelType(t));
}

TEST_F(IgcFfGifTest, OpeningFailuresByKind) {
  const std::string good = gifFile(2, 1, "", 2, smallData({4, 1, 2, 5}));
  std::string v90 = good;
  v90.replace(3, 3, "90a");
  struct {
    const char* name;
    std::string bytes;
    const char* text;  // the start of the message
  } cases[] = {
      {"version 90a", v90, "GIF file is not supported: Unknown GIF version"},
      {"trailer only", "GIF89a" + le16(1) + le16(1) + std::string("\0\0\0;", 4), "File is corrupt: "},
      {"minimum code 1", gifFile(2, 1, "", 1, smallData({})), "File is corrupt: "},
      {"minimum code 12", gifFile(2, 1, "", 12, smallData({})), "File is corrupt: "},
      {"not gif", "GIF" + std::string(2, 'x'), "File is not GIF format: "},
      {"descriptor cut", good.substr(0, 13 + 12 + 5), "File is not GIF format: "},
      {"no descriptor", good.substr(0, 13 + 12), "File is corrupt: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IgcSmartPointer<IgcFileRaw> f = open(c.bytes);
    IgcExceptionPtr e = IgcFfTest::caught([&] { IgcFfGifDecompressor d(f.get(), nullptr); });
    ASSERT_TRUE(e);
    EXPECT_EQ(std::string(e->description()).rfind(c.text, 0), 0u) << e->description();
  }
}

TEST_F(IgcFfGifTest, GraphicControlBlockMakesItsIndexTransparent) {
  // A comment and an application block (their sub-blocks skipped) around the
  // graphic control block; index 2 transparent.
  const std::string blocks = std::string("\x21\xFE", 2) + subBlocks("hello") + gce(1, 2) + std::string("\x21\xFF\x0b", 3) +
                             "NETSCAPE2.0" + subBlocks("\x01\x00\x00");
  const std::string file = gifFile(4, 1, blocks, 2, smallData({4, 0, 1, 2, 3, 5}));
  for (bool doAlpha : {true, false}) {
    IgcSmartPointer<IgcFileRaw> f = open(file);
    IgcFfGifDecompressor d(f.get(), alphaOption(doAlpha).get());
    EXPECT_TRUE(d.hasAlpha());
    EXPECT_EQ(d.transIndex(), 2);
    EXPECT_EQ(IgcFfImageProps::transIndexColor(d.bag()), (120 << 16) | (12 << 8) | 198);
    EXPECT_EQ(d.pixelType(), IrsPixelType(Irs::BGR));
    EXPECT_EQ(d.dim(), IgcXY(4, 1));
    EXPECT_EQ(IgcFfImageProps::fileFormat(d.bag()), 6);
    IrsRas r = d.readRows();
    ASSERT_EQ(r.hasAlpha(), doAlpha);
    const std::vector<int> v = rgba(r);
    if (doAlpha) {
      EXPECT_EQ(v, (std::vector<int>{0, 10, 200, 255, 60, 11, 199, 255, 120, 12, 198, 0, 180, 13, 197, 255}));
    } else {
      EXPECT_EQ(v, (std::vector<int>{0, 10, 200, 60, 11, 199, 120, 12, 198, 180, 13, 197}));
    }
  }
  // Flags bit 0 clear: no transparency.
  IgcSmartPointer<IgcFileRaw> f = open(gifFile(4, 1, gce(0, 2), 2, smallData({4, 0, 1, 2, 3, 5})));
  IgcFfGifDecompressor d(f.get(), nullptr);
  EXPECT_FALSE(d.hasAlpha());
  EXPECT_EQ(d.transIndex(), -1);
}

TEST_F(IgcFfGifTest, CodeStreamsDecodeByTheTableRules) {
  struct {
    const char* name;
    std::vector<int> codes;
    std::vector<int> want;  // 6 pixels
  } cases[] = {
      // 0, 1, then code 6 = "0 1", then code 8 = "1 0 1"... KwKwK: code 7 is
      // being defined as "0 1 0".
      {"strings", {4, 0, 1, 6, 5}, {0, 1, 0, 1, 0, 0}},
      {"kwkwk", {4, 1, 6, 5}, {1, 1, 1, 0, 0, 0}},
      {"no leading clear", {2, 3, 1, 5}, {2, 3, 1, 0, 0, 0}},
      {"above clear after clear", {4, 6, 2, 5}, {0, 2, 0, 0, 0, 0}},
      {"end code first", {5, 1, 2}, {0, 1, 2, 0, 0, 0}},
      {"ends early", {4, 3, 3}, {3, 3, 0, 0, 0, 0}},
      {"clears repeated", {4, 4, 4, 2, 4, 3, 5}, {2, 3, 0, 0, 0, 0}},
      // 7 is beyond the next entry (6): the previous string again, and the
      // entry made after it gets 0 as its prefix, so 7 later reads "0 1".
      {"beyond the next entry", {4, 1, 7, 6, 7, 5}, {1, 1, 1, 1, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IgcSmartPointer<IgcFileRaw> f = open(gifFile(6, 1, "", 2, smallData(c.codes)));
    IgcFfGifDecompressor d(f.get(), nullptr);
    EXPECT_EQ(indices(d.readRows()), c.want);
  }
}

TEST_F(IgcFfGifTest, InterlacedRowsComeInDisplayOrder) {
  // Height 5: stored rows 0..4 hold indices 0, 1, 2, 3, 0; display row y
  // shows stored rows 0, 3, 2, 4, 1.
  const std::string data = smallData({4, 0, 1, 2, 3, 0, 5});
  IgcSmartPointer<IgcFileRaw> f = open(gifFile(1, 5, "", 2, data, true));
  IgcFfGifDecompressor d(f.get(), nullptr);
  EXPECT_TRUE(d.doInterlace());
  EXPECT_TRUE(IgcBagValueOr<bool>(d.bag(), IgcKey_GifIsInterlaced::id(), false));
  d.setRowsPerCall(2);
  std::vector<int> shown;
  for (int i = 0; i < 3; ++i) {
    const std::vector<int> v = indices(d.readRows());
    shown.insert(shown.end(), v.begin(), v.end());
  }
  EXPECT_EQ(shown, (std::vector<int>{0, 3, 2, 0, 1}));
}

TEST_F(IgcFfGifTest, ReadingPastTheEndAndCopiesRepeatThePixels) {
  std::vector<int> codes = {4};
  std::vector<int> want;
  for (int i = 0; i < 12; ++i) {
    codes.push_back(i % 4);
    codes.push_back(4);  // clear after each pixel keeps the width at 3
    want.push_back(i % 4);
  }
  codes.push_back(5);
  IgcSmartPointer<IgcFileRaw> f = open(gifFile(3, 4, "", 2, smallData(codes)));
  IgcFfGifDecompressor d(f.get(), nullptr);
  d.setRowsPerCall(1);
  std::vector<int> first, again, fromCopy;
  IrsRas r0 = d.readRows();
  EXPECT_EQ(r0.rect(), IgcRect(0, 0, 3, 1));
  first = indices(r0);
  IgcFfGifDecompressor copy(d);  // taken at row 1
  for (int i = 0; i < 3; ++i) {
    const std::vector<int> v = indices(d.readRows());
    first.insert(first.end(), v.begin(), v.end());
  }
  EXPECT_EQ(first, want);
  for (int i = 0; i < 4; ++i) {
    const std::vector<int> v = indices(d.readRows());
    again.insert(again.end(), v.begin(), v.end());
  }
  EXPECT_EQ(again, want);
  for (int i = 0; i < 3; ++i) {
    IrsRas r = copy.readRows();
    EXPECT_EQ(r.rect().y0, i + 1);
    const std::vector<int> v = indices(r);
    fromCopy.insert(fromCopy.end(), v.begin(), v.end());
  }
  EXPECT_EQ(fromCopy, std::vector<int>(want.begin() + 3, want.end()));
  EXPECT_EQ(copy.dim(), IgcXY(3, 4)) << "the copy's bag falls back to the source's";
}

// Indices beyond the colour table, a transparent index beyond it and files
// without any table read inside 256-entry lookups: black, opaque.
TEST_F(IgcFfGifTest, IndicesBeyondTheTableReadAsBlack) {
  // Table of 4 entries; minimum code size 8 so that indices up to 255 come.
  std::vector<std::pair<int, int>> codes = {{256, 9}, {1, 9}, {200, 9}, {255, 9}, {257, 9}};
  const std::string data = subBlocks(packCodes(codes));
  {
    IgcSmartPointer<IgcFileRaw> f = open(gifFile(3, 1, gce(1, 200), 8, data));
    IgcFfGifDecompressor d(f.get(), nullptr);
    EXPECT_EQ(d.transIndex(), 200);
    EXPECT_EQ(IgcFfImageProps::transIndexColor(d.bag()), 0);
    EXPECT_EQ(rgba(d.readRows()), (std::vector<int>{60, 11, 199, 255, 0, 0, 0, 0, 0, 0, 0, 255}));
  }
  {
    // No global or local table at all.
    std::string s = "GIF87a" + le16(2) + le16(1) + std::string("\0\0\0", 3) + ',' + le16(0) + le16(0) + le16(2) +
                    le16(1) + '\0' + '\x02' + smallData({4, 1, 3, 5}) + ';';
    IgcSmartPointer<IgcFileRaw> f = open(s);
    IgcFfGifDecompressor d(f.get(), nullptr);
    EXPECT_TRUE(IgcFfImageProps::colorMap(d.bag()).isEmpty());
    EXPECT_FALSE(d.hasAlpha());
    EXPECT_EQ(rgba(d.readRows()), (std::vector<int>{0, 0, 0, 0, 0, 0}));
  }
  {
    // Minimum code size 11: literal codes above 255 read as index 0.
    std::vector<std::pair<int, int>> big = {{2048, 12}, {1000, 12}, {2, 12}, {2049, 12}};
    IgcSmartPointer<IgcFileRaw> f = open(gifFile(2, 1, "", 11, subBlocks(packCodes(big))));
    IgcFfGifDecompressor d(f.get(), nullptr);
    EXPECT_EQ(indices(d.readRows()), (std::vector<int>{0, 2}));
  }
}

namespace {

IgcSmartPointer<IgcBag> writeOptions(IgcXY size) {
  IgcSmartPointer<IgcBag> o = IgcBag::create();
  o->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), IrsPixelType(Irs::RGB)));
  o->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), size));
  return o;
}

IrsRas grayMap(int entries, int step = 40) {
  IrsRas map = IrsCreateRas(IrsRasSpec(Irs::RGB, IgcRect(0, 0, entries, 1)));
  IrsBufWriteAccess<unsigned char> acc;
  acc.openWhole(map);
  for (int i = 0; i < entries; ++i)
    for (int k = 0; k < 3; ++k) acc.ptr()[i * acc.pixelInc() + k] = static_cast<unsigned char>(i * step);
  acc.end();
  return map;
}

// The data sub-block sizes of a file we wrote (behind the minimum code size
// byte at offset codeStart).
std::vector<int> blockSizes(const std::string& file, std::size_t codeStart) {
  std::vector<int> sizes;
  std::size_t at = codeStart + 1;
  while (at < file.size()) {
    const int n = static_cast<unsigned char>(file[at]);
    sizes.push_back(n);
    if (n == 0) break;
    at += 1 + static_cast<std::size_t>(n);
  }
  return sizes;
}

}  // namespace

TEST_F(IgcFfGifTest, WrittenTableSizeFollowsTheEntryCount) {
  struct {
    int entries;  // 0: no colour map
    int tableEntries;
    int field;
  } cases[] = {{3, 4, 1}, {256, 256, 7}, {1, 2, 0}, {5, 8, 2}, {0, 256, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    const std::string p = dir_.file("w.gif");
    {
      IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(p.c_str()), IgcFileRaw::ModeCreate);
      IgcSmartPointer<IgcBag> o = writeOptions(IgcXY(2, 2));
      if (c.entries) o->put(new IgcBagItem_IrsRas(IgcKey_ImageColorMap::id(), grayMap(c.entries, 1)));
      IgcFfGifCompressor w(f.get(), o.get());
      w.writeRows(IrsCreateRas(IrsRasSpec(Irs::RGB, IgcRect(0, 0, 2, 2))));
      w.writeTrailer();
    }
    const std::string s = PictavoTest::readFile(p);
    ASSERT_GT(s.size(), 13u);
    EXPECT_EQ(s.substr(0, 6), "GIF87a");
    EXPECT_EQ(static_cast<unsigned char>(s[10]), 0xF0 | c.field);
    const std::size_t descriptor = 13 + 3 * static_cast<std::size_t>(c.tableEntries);
    ASSERT_EQ(s[descriptor], ',');
    EXPECT_EQ(s[descriptor + 10], '\x08');
    EXPECT_EQ(s.back(), ';');
    if (c.entries == 0) {
      // The cube: entry b x 36 + g x 6 + r, then black.
      for (int i : {0, 1, 6, 36, 215}) {
        EXPECT_EQ(static_cast<unsigned char>(s[13 + 3 * i]), (i % 6) * 51) << i;
        EXPECT_EQ(static_cast<unsigned char>(s[13 + 3 * i + 1]), (i / 6 % 6) * 51) << i;
        EXPECT_EQ(static_cast<unsigned char>(s[13 + 3 * i + 2]), (i / 36) * 51) << i;
      }
      EXPECT_EQ(s.substr(13 + 3 * 216, 120), std::string(120, '\0'));
    } else {
      for (int i = c.entries; i < c.tableEntries; ++i) EXPECT_EQ(s.substr(13 + 3 * i, 3), std::string(3, '\0'));
    }
  }
}

TEST_F(IgcFfGifTest, WriterRefusesWhatTheFileCannotHold) {
  struct {
    IgcXY size;
    int entries;
    const char* text;
  } cases[] = {{IgcXY(65536, 1), 0, "GIF file is not supported: Invalid dimensions"},
               {IgcXY(1, 70000), 0, "GIF file is not supported: Invalid dimensions"},
               {IgcXY(4, 4), 257, "GIF file is not supported: Too many entries"}};
  for (const auto& c : cases) {
    const std::string p = dir_.file("r.gif");
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(p.c_str()), IgcFileRaw::ModeCreate);
    IgcSmartPointer<IgcBag> o = writeOptions(c.size);
    if (c.entries) o->put(new IgcBagItem_IrsRas(IgcKey_ImageColorMap::id(), grayMap(c.entries, 1)));
    IgcExceptionPtr e = IgcFfTest::caught([&] { IgcFfGifCompressor w(f.get(), o.get()); });
    ASSERT_TRUE(e);
    EXPECT_STREQ(e->description(), c.text);
    EXPECT_EQ(f->size(), 0) << "nothing written";
  }
}

TEST_F(IgcFfGifTest, ClearPixelsTakeTheTransparentIndexUnlessThePaletteIsCreated) {
  for (bool created : {false, true}) {
    const std::string p = dir_.file("a.gif");
    {
      IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(p.c_str()), IgcFileRaw::ModeCreate);
      IgcSmartPointer<IgcBag> o = writeOptions(IgcXY(3, 1));
      o->put(new IgcBagItem_IrsRas(IgcKey_ImageColorMap::id(), grayMap(5)));
      o->put(new IgcBagItem_int(IgcKey_ImageTransIndex::id(), 4));
      o->put(new IgcBagItem_bool(IgcKey_PaletteIsCreated::id(), created));
      IgcFfGifCompressor w(f.get(), o.get());
      IrsRas strip = IrsCreateRas(IrsRasSpec(Irs::RGB, IgcRect(0, 0, 3, 1)), true);
      IrsBufWriteAccess<unsigned char> acc;
      acc.openWhole(strip);
      const int grays[] = {40, 40, 80}, alphas[] = {127, 128, 255};
      for (int x = 0; x < 3; ++x)
        for (int k = 0; k < 3; ++k) acc.ptr()[x * acc.pixelInc() + k] = static_cast<unsigned char>(grays[x]);
      acc.end();
      IrsBufAlphaWriteAccess<unsigned char> alp;
      alp.openWhole(strip);
      for (int x = 0; x < 3; ++x) alp.ptr()[x * alp.pixelInc()] = static_cast<unsigned char>(alphas[x]);
      alp.end();
      w.writeRows(strip);
      w.writeTrailer();
    }
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(p.c_str()), IgcFileRaw::ModeRead);
    IgcFfGifDecompressor d(f.get(), nullptr);
    EXPECT_EQ(d.transIndex(), 4);
    const std::vector<int> v = rgba(d.readRows());
    if (created) {
      EXPECT_EQ(v, (std::vector<int>{40, 40, 40, 255, 40, 40, 40, 255, 80, 80, 80, 255}));
    } else {
      EXPECT_EQ(v, (std::vector<int>{160, 160, 160, 0, 40, 40, 40, 255, 80, 80, 80, 255}));
    }
  }
}

namespace {

// A w x h image of pseudo-random indices into a 256-entry map (entry i =
// (i, 255 - i, i / 2)), as the strip and as the indices.
IrsRas noiseImage(int w, int h, std::vector<int>& idx, unsigned seed, int colours = 256) {
  IrsRas img = IrsCreateRas(IrsRasSpec(Irs::RGB, IgcRect(0, 0, w, h)));
  IrsBufWriteAccess<unsigned char> acc;
  acc.openWhole(img);
  idx.clear();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int i = static_cast<int>((seed >> 16) % static_cast<unsigned>(colours));
      idx.push_back(i);
      unsigned char* p = acc.ptr() + y * acc.rowInc() + x * acc.pixelInc();
      p[0] = static_cast<unsigned char>(i);
      p[1] = static_cast<unsigned char>(255 - i);
      p[2] = static_cast<unsigned char>(i / 2);
    }
  acc.end();
  return img;
}

IrsRas noiseMap() {
  IrsRas map = IrsCreateRas(IrsRasSpec(Irs::RGB, IgcRect(0, 0, 256, 1)));
  IrsBufWriteAccess<unsigned char> acc;
  acc.openWhole(map);
  for (int i = 0; i < 256; ++i) {
    unsigned char* p = acc.ptr() + i * acc.pixelInc();
    p[0] = static_cast<unsigned char>(i);
    p[1] = static_cast<unsigned char>(255 - i);
    p[2] = static_cast<unsigned char>(i / 2);
  }
  acc.end();
  return map;
}

}  // namespace

TEST_F(IgcFfGifTest, WrittenImagesReadBackInStripsAndInterlaced) {
  struct {
    int w, h, colours;
    bool interlace;
  } cases[] = {{300, 200, 256, false}, {300, 200, 3, false}, {97, 60, 256, true}, {1, 1, 256, false},
               {640, 480, 16, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + std::to_string(c.colours));
    std::vector<int> idx;
    IrsRas img = noiseImage(c.w, c.h, idx, 99u + static_cast<unsigned>(c.w), c.colours);
    const std::string p = dir_.file("n.gif");
    {
      IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(p.c_str()), IgcFileRaw::ModeCreate);
      IgcSmartPointer<IgcBag> o = writeOptions(IgcXY(c.w, c.h));
      o->put(new IgcBagItem_IrsRas(IgcKey_ImageColorMap::id(), noiseMap()));
      o->put(new IgcBagItem_bool(IgcKey_ImageDoInterlace::id(), c.interlace));
      IgcFfGifCompressor w(f.get(), o.get());
      if (c.interlace || c.h < 2) {
        w.writeRows(img);
      } else {
        w.writeRows(IrsRas(img, IgcRect(0, 0, c.w, c.h / 3)));
        w.writeRows(IrsRas(img, IgcRect(0, c.h / 3, c.w, c.h)));
      }
      w.writeTrailer();
    }
    const std::string s = PictavoTest::readFile(p);
    // Every sub-block of coded data but the last ones is flushed once 254
    // whole bytes are packed (255 when the code before passed that).
    const std::vector<int> sizes = blockSizes(s, 13 + 768 + 10);
    ASSERT_GE(sizes.size(), 2u);
    for (std::size_t i = 0; i + 3 < sizes.size(); ++i) ASSERT_TRUE(sizes[i] == 254 || sizes[i] == 255) << i;
    EXPECT_EQ(sizes.back(), 0);
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(p.c_str()), IgcFileRaw::ModeRead);
    IgcFfGifDecompressor d(f.get(), nullptr);
    d.setRowsPerCall(c.interlace ? c.h : 7);
    std::vector<int> back;
    for (int y = 0; y < c.h;) {
      IrsRas r = d.readRows();
      const std::vector<int> v = rgba(r);
      for (std::size_t i = 0; i < v.size(); i += 3) back.push_back(v[i]);
      y = r.rect().y1;
    }
    EXPECT_TRUE(back == idx) << "indices differ";
  }
}

// The encoder's odd-step probing visits only part of the 8192 slots (1367
// from any start). A string (literal p, byte b) starts its probe at slot
// (b << 5) ^ p, so bytes chosen one after another (each byte and the one
// before it a new string) can take every slot the probe from one start
// visits; the string then looked up from that start finds neither a match
// nor a free slot. Coding must go on (and stay readable) instead of probing
// for ever.
TEST_F(IgcFfGifTest, EncoderEndsAProbeThatMeetsNoFreeSlot) {
  const int start = 5 << 5;
  std::vector<bool> occupied(8192, false), wanted(8192, false);
  std::vector<std::vector<bool>> seen(256, std::vector<bool>(256, false));
  for (int slot = start, step = 1, n = 0; n < 8192; slot = (slot + step) % 8192, step += 2, ++n)
    wanted[static_cast<std::size_t>(slot)] = true;
  // The writer's table as the strings go in: no string repeats, so each
  // takes the first free slot of its probe.
  auto insert = [&](int p, int b) {
    seen[static_cast<std::size_t>(p)][static_cast<std::size_t>(b)] = true;
    for (int slot = (b << 5) ^ p, step = 1, n = 0; n < 8192; slot = (slot + step) % 8192, step += 2, ++n)
      if (!occupied[static_cast<std::size_t>(slot)]) {
        occupied[static_cast<std::size_t>(slot)] = true;
        return;
      }
  };
  auto leftIn = [&](int cls) {
    for (int t = cls; t < 8192; t += 32)
      if (wanted[static_cast<std::size_t>(t)] && !occupied[static_cast<std::size_t>(t)]) return t;
    return -1;
  };
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>((start & 31) | 32)};
  for (;;) {
    const int p = bytes.back();
    int t = leftIn(p & 31);
    if (t >= 0 && !seen[static_cast<std::size_t>(p)][static_cast<std::size_t>((t >> 5) ^ (p >> 5))]) {
      const int y = (t >> 5) ^ (p >> 5);
      insert(p, y);
      bytes.push_back(static_cast<std::uint8_t>(y));
      continue;
    }
    int z = 0;
    for (; z < 256; ++z)
      if (leftIn(z & 31) >= 0 && !seen[static_cast<std::size_t>(p)][static_cast<std::size_t>(z)]) break;
    if (z == 256) break;  // every wanted slot taken
    insert(p, z);
    bytes.push_back(static_cast<std::uint8_t>(z));
  }
  // Last, a new string whose probe starts at the full start slot.
  for (int z = 0; z < 256; ++z) {
    const int b = (start >> 5) ^ (z >> 5);
    if ((z & 31) == (start & 31) && !seen[bytes.back()][static_cast<std::size_t>(z)] &&
        !seen[static_cast<std::size_t>(z)][static_cast<std::size_t>(b)]) {
      bytes.push_back(static_cast<std::uint8_t>(z));
      bytes.push_back(static_cast<std::uint8_t>(b));
      break;
    }
  }
  ASSERT_LT(bytes.size(), 3500u) << "the table must not fill up and start again";
  // More strings behind it take the table past its next width change and
  // its restart, where writer and reader count entries alike or part ways.
  unsigned seed = 7;
  for (int i = 0; i < 6000; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes.push_back(static_cast<std::uint8_t>(seed >> 16));
  }
  const int w = static_cast<int>(bytes.size());
  IrsRas img = IrsCreateRas(IrsRasSpec(Irs::RGB, IgcRect(0, 0, w, 1)));
  {
    IrsBufWriteAccess<unsigned char> acc;
    acc.openWhole(img);
    for (int x = 0; x < w; ++x) {
      unsigned char* p = acc.ptr() + x * acc.pixelInc();
      p[0] = bytes[static_cast<std::size_t>(x)];
      p[1] = static_cast<unsigned char>(255 - bytes[static_cast<std::size_t>(x)]);
      p[2] = static_cast<unsigned char>(bytes[static_cast<std::size_t>(x)] / 2);
    }
  }
  const std::string p = dir_.file("h.gif");
  {
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(p.c_str()), IgcFileRaw::ModeCreate);
    IgcSmartPointer<IgcBag> o = writeOptions(IgcXY(w, 1));
    o->put(new IgcBagItem_IrsRas(IgcKey_ImageColorMap::id(), noiseMap()));
    IgcFfGifCompressor wr(f.get(), o.get());
    wr.writeRows(img);
    wr.writeTrailer();
  }
  IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(p.c_str()), IgcFileRaw::ModeRead);
  IgcFfGifDecompressor d(f.get(), nullptr);
  d.setRowsPerCall(1);
  const std::vector<int> v = rgba(d.readRows());
  std::vector<int> back;
  for (std::size_t i = 0; i < v.size(); i += 3) back.push_back(v[i]);
  EXPECT_EQ(back, std::vector<int>(bytes.begin(), bytes.end()));
}

// Malformed files: each ends in an engine error or in pixels, and nothing
// is read or written outside its buffers (run under the sanitizers).
TEST_F(IgcFfGifTest, MalformedFilesEndInEngineErrorsOrPixels) {
  const std::string good = gifFile(40, 30, gce(1, 3), 2, smallData({4, 0, 1, 2, 3, 6, 7, 8, 9, 5}));
  struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"cut in table", good.substr(0, 16)},
      {"cut in extension", good.substr(0, 13 + 12 + 4)},
      {"cut in data", good.substr(0, good.size() - 4)},
      {"data without end", gifFile(40, 30, "", 2, subBlocks(packCodes({{4, 3}, {1, 3}, {7, 3}}), false))},
      {"code beyond table", gifFile(8, 1, "", 2, smallData({4, 1, 7, 7, 7, 5}))},
      {"garbage before image", "GIF89a" + le16(2) + le16(2) + std::string("\0\0\0xyz\x01", 7) +
                                   gifFile(2, 2, "", 2, smallData({4, 1, 5})).substr(13)},
      {"huge interlaced", gifFile(65535, 65535, "", 2, smallData({4, 1, 5}), true)},
      {"wide", gifFile(65535, 2, "", 2, smallData({4, 1, 5}))},
      {"extension size past end", good.substr(0, 13 + 12) + std::string("\x21\x01\xff", 3)},
      {"zero size", gifFile(0, 0, "", 2, smallData({4, 1, 5}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IgcSmartPointer<IgcFileRaw> f = open(c.bytes);
    IgcExceptionPtr e = IgcFfTest::caught([&] {
      IgcFfGifDecompressor d(f.get(), nullptr);
      for (int i = 0; i < 3; ++i) d.readRows();
    });
    if (std::string(c.name) == "huge interlaced") {
      // Held whole, 65535 x 65535 indices would be 4 GB.
      ASSERT_TRUE(e);
      EXPECT_STREQ(e->description(), "GIF file is not supported: Interlaced image too large");
    }
    if (e) {
      const std::string text = e->description();
      EXPECT_TRUE(text.rfind("File is corrupt: ", 0) == 0 || text.rfind("GIF file is not supported: ", 0) == 0 ||
                  text.rfind("File is not GIF format: ", 0) == 0)
          << text;
    }
  }
}
