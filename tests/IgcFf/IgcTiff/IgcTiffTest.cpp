// The TIFF library on hand-built streams: header and chain, fields and their
// conversions, strip and tile geometry, the coders' exact bytes, and files
// that lie (loops, counts and offsets past the end, bad codes).

#include <gtest/gtest.h>
#include <zlib.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "Igc/IgcLogEvent.h"
#include "Igc/IgcLogRing.h"
#include "IgcFf/IgcTiff/IgcTiff.h"
#include "IgcFf/IgcTiff/IgcTiffCompressor.h"
#include "IgcFf/IgcTiff/IgcTiffCompressorCCITTFax3.h"
#include "IgcFf/IgcTiff/IgcTiffDir.h"
#include "IgcFf/IgcTiff/IgcTiffException.h"
#include "IgcIo/IgcIoReceiver.h"
#include "IgcIo/IgcIoRequest.h"
#include "IgcFf/IgcTiff/Support/IgcTiffTestFiles.h"

using namespace IgcTiffTest;
using E = Builder::Entry;

namespace {

// Fixture for the tests below. Objects made inside a test body are destroyed before TearDown runs,
// so an IgcTiff that writes its directories in its destructor still does so while the library is
// grabbed. The temporary directory is a member and outlives both.
class IgcTiffTest : public ::testing::Test {
 protected:
  // Clearing the ring here lets a test read log() as its own messages only. The level has to be
  // set before the test body, because several tests look for the text of a warning.
  void SetUp() override {
    IgcTiff_Grab();
    IgcLogSetLevel(2);
    IgcLogRing::clear();
  }
  void TearDown() override {
    IgcLogSetLevel(0);
    IgcTiff_Release();
  }
  // Writes the bytes under the temporary directory and returns the full path. Tests keep that path
  // because many error messages end with it and are compared as whole strings.
  std::string put(const std::string& name, const std::string& bytes) {
    std::string p = dir_.file(name);
    writeFile(p, bytes);
    return p;
  }
  // Returns what the ring has gathered since it was last cleared. Reading does not empty it, so a
  // test that checks several cases in one body calls IgcLogRing::clear() between them.
  static std::string log() {
    std::ostringstream os;
    IgcLogRing::dump(os);
    return os.str();
  }
  TempDir dir_;
};

// A new file for writing with one directory of the given geometry.
struct NewFile {
  // Sets the fields a strip writer needs. RowsPerStrip stays unset, which makes the image a single
  // strip until a test sets it or turns to tiles. The bits array has four elements, so samples
  // must be from 1 to 4.
  NewFile(const std::string& path, int width, int height, int compression, int bits = 8, int samples = 1) {
    file = openFile(path, IgcFileRaw::ModeCreate);
    tiff = TiffPtr(new IgcTiff(file.get(), 0, false));
    d = tiff->appendDirectory();
    d->imageWidth.set(width);
    d->imageLength.set(height);
    std::int32_t b[4] = {bits, bits, bits, bits};
    d->bitsPerSample.set(samples, b);
    d->samplesPerPixel.set(samples);
    d->compression.set(compression);
    // Photometric 2 is RGB and 1 is BlackIsZero, so three or four samples give a colour image and
    // one or two a grey one.
    d->photometric.set(samples >= 3 ? 2 : 1);
  }
  // Declared before tiff so that it is destroyed after it: the IgcTiff holds the raw pointer from
  // file.get() and may still write through it while it is being destroyed.
  FilePtr file;
  TiffPtr tiff;
  // Points to the directory that appendDirectory returned. It is not deleted here and is used only
  // while tiff exists.
  IgcTiffDir* d;
};

// A compressor over the given encoded bytes, for a one-strip directory.
std::unique_ptr<IgcTiffCompressor> decoderFor(IgcTiffDir* d, const std::vector<unsigned char>& raw) {
  // newDecoder returns null for a compression that has no decoder, as the check on compression 6
  // further down shows. The result is used here without a test, so callers pass directories whose
  // coder exists.
  std::unique_ptr<IgcTiffCompressor> c(IgcTiffCompressor::newDecoder(d));
  c->setRawData(raw.data(), static_cast<std::int64_t>(raw.size()));
  return c;
}

std::vector<unsigned char> encodeWith(IgcTiffDir* d, const std::vector<unsigned char>& data, bool strip = true) {
  // A fresh encoder for each call, so no state passes from one encoding to the next. The steps run
  // in a fixed order: buffer, strip number, preEncode, the data, postEncode, and only then are the
  // encoded bytes read.
  std::unique_ptr<IgcTiffCompressor> c(IgcTiffCompressor::newEncoder(d));
  c->setupWriteBuffer();
  c->setCurrentStrip(0);
  // EXPECT and not ASSERT, because a fatal googletest assertion returns without a value and so
  // compiles only in functions that return void.
  EXPECT_TRUE(c->preEncode());
  EXPECT_TRUE(strip ? c->encodeStrip(data.data(), static_cast<std::int64_t>(data.size()), 0)
                    : c->encodeRow(data.data(), static_cast<std::int64_t>(data.size()), 0));
  EXPECT_TRUE(c->postEncode());
  // The bytes are copied out because the compressor, and the buffer that rawData() points into,
  // are gone once this function returns.
  return std::vector<unsigned char>(c->rawData(), c->rawData() + c->rawCount());
}

// Header and chain.

TEST_F(IgcTiffTest, HeadersThatAreNotTiff) {
  // The explicit length 8 is needed because the literal holds NUL bytes. It is a bare header:
  // little-endian mark, version 42, and a first directory offset of 8, which is exactly the end of
  // the file.
  std::string eight = put("eight.tif", std::string("II\x2a\0\x08\0\0\0", 8));
  {
    FilePtr f = openFile(eight, IgcFileRaw::ModeReadWrite);
    TiffPtr t = openTiff(f);  // too short: a writable file gets a new header
    EXPECT_EQ(t->directoryCount(), 0);
  }
  // Read after the scope above has closed the file. The new header has a first directory offset of
  // 0, since no directory was ever added.
  EXPECT_EQ(readFile(eight), std::string("II\x2a\0\0\0\0\0", 8));
  // The same eight bytes opened for reading cannot be given a new header, so they are refused. The
  // message is the one for a foreign format, although the offset is 0 as in none.tif below, which
  // is longer and is called corrupt.
  FilePtr ro = openFile(eight);
  EXPECT_EQ(errorText([&] { openTiff(ro); }), "File is not TIFF format: " + eight);
  // Changes the low byte of the version from 42 to 43, the number BigTIFF uses. Everything after
  // the header stays valid, so the version alone causes the refusal.
  std::string v43 = put("v43.tif", grayTiff(4, 4).replace(2, 1, "\x2b"));
  FilePtr f43 = openFile(v43);
  EXPECT_EQ(errorText([&] { openTiff(f43); }), "File is not TIFF format: " + v43);
  // One letter from each of the two byte-order marks. The pair must match as a whole, and here
  // isTiff and the full open agree.
  std::string im = put("im.tif", grayTiff(4, 4).replace(0, 2, "IM"));
  FilePtr fim = openFile(im);
  EXPECT_EQ(errorText([&] { openTiff(fim); }), "File is not TIFF format: " + im);
  EXPECT_FALSE(IgcTiff::isTiff(fim.get()));
  // Bytes 4 to 7 are the offset of the first directory. With 0 there the header is good but the
  // chain is empty, which a file opened for reading may not have.
  std::string none = put("none.tif", grayTiff(4, 4).replace(4, 4, std::string(4, '\0')));
  FilePtr fn = openFile(none);
  EXPECT_EQ(errorText([&] { openTiff(fn); }), "File is corrupt: " + none);
  // Only the mark MM is right here, the version bytes are letters. isTiff accepts it, so a true
  // result is a quick look at the start of the file and no promise that opening will succeed.
  FilePtr mm = openFile(put("mm.tif", "MMxxxxxxxxxxx"));
  EXPECT_TRUE(IgcTiff::isTiff(mm.get()));
}

TEST_F(IgcTiffTest, BigEndianStreamsReadTheSameValues) {
  // Builds the same image in both byte orders and expects the same field values, so a field that
  // misses its swap fails in the big-endian round.
  for (bool be : {false, true}) {
    Builder b(be);
    double rbw[6] = {0, 255, 128, 255, 128, 255};
    std::string rats;
    for (double v : rbw) {
      // Each rational is ten times the value over ten, for example 2550/10 for 255. A reader that
      // takes only the numerator, or swaps the two halves, gets a different number.
      b.put32(rats, static_cast<std::uint32_t>(v * 10));
      b.put32(rats, 10);
    }
    std::uint32_t r = b.data(rats);
    // Three SHORTs take 6 bytes and do not fit in the entry's 4-byte value field, so they are
    // stored apart and the entry holds their offset. That tests the swap of the offset and of the
    // values behind it.
    std::string bps;
    b.put16(bps, 8);
    b.put16(bps, 8);
    b.put16(bps, 8);
    std::uint32_t bp = b.data(bps);
    std::uint32_t px = b.data(std::string(12, '\x11'));
    // An entry is tag, type, count and value or offset. The image is 2 x 2 pixels of three 8-bit
    // samples, hence the 12 data bytes, and the six rationals of tag 532 lie out of line at r.
    b.setFirst(b.dir({{256, 3, 1, 2}, {257, 4, 1, 2}, {258, 3, 3, bp}, {262, 3, 1, 2}, {273, 4, 1, px},
                      {277, 3, 1, 3}, {279, 4, 1, 12}, {532, 5, 6, r}}));
    FilePtr f = openFile(put("e.tif", b.bytes()));
    TiffPtr t = openTiff(f);
    IgcTiffDir* d = t->directory(0, 0);
    // swap() tells that file order and host order differ. Expecting it to equal be holds on a
    // little-endian host.
    EXPECT_EQ(t->swap(), be);
    EXPECT_EQ(d->imageWidth.value(), 2);
    EXPECT_EQ(d->imageLength.value(), 2);
    ASSERT_EQ(d->bitsPerSample.count(), 3);
    EXPECT_EQ(d->bitsPerSample.get(2), 8);
    ASSERT_EQ(d->referenceBlackWhite.count(), 6);
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(d->referenceBlackWhite.values()[i], rbw[i]);
  }
}

TEST_F(IgcTiffTest, MoreThan99EntriesUseTheFirst99AndStillFindTheNextDirectory) {
  Builder b;
  std::uint32_t px = b.data(std::string(16, '\x22'));
  std::vector<E> e = {{256, 3, 1, 4}, {257, 3, 1, 4}, {258, 3, 1, 8}, {273, 4, 1, px}, {279, 4, 1, 16}};
  // With the five fields above this makes 120 entries. The fields the image needs come first, so
  // they are among the 99 that are kept.
  for (int i = 0; i < 115; ++i) e.push_back({static_cast<std::uint16_t>(40000 + i), 3, 1, 0});
  std::uint32_t first = b.dir(e);
  std::uint32_t second = b.dir({{256, 3, 1, 4}, {257, 3, 1, 4}, {258, 3, 1, 8}, {273, 4, 1, px}, {279, 4, 1, 16}});
  // The offset of the next directory follows the 2-byte count and 120 entries of 12 bytes, at
  // first + 1442. The reader has to step by the count in the file: stepping by the 99 entries it
  // keeps would read part of an entry as the offset.
  b.patch32(first + 2 + 12 * 120, second);
  b.setFirst(first);
  FilePtr f = openFile(put("many.tif", b.bytes()));
  TiffPtr t = openTiff(f);
  EXPECT_EQ(t->directoryCount(), 2);
  EXPECT_NE(log().find("IgcTiff (readEntries): TIFF Internal Error: MAX_TAGS limit (99) exceeded"), std::string::npos);
}

TEST_F(IgcTiffTest, EntriesInAnyOrderAreFoundAndBadTypesRefused) {
  Builder b;
  std::uint32_t px = b.data(std::string(16, '\x22'));
  // Tags in descending order, although TIFF asks for ascending. A reader that stops searching at
  // the first larger tag would miss the width. Tag 50000 is there to be passed over.
  b.setFirst(b.dir({{50000, 3, 1, 7}, {279, 4, 1, 16}, {273, 4, 1, px}, {258, 3, 1, 8}, {257, 3, 1, 4}, {256, 3, 1, 4}}));
  FilePtr f = openFile(put("rev.tif", b.bytes()));
  TiffPtr t = openTiff(f);
  IgcTiffDir* d = t->directory(0, 0);
  EXPECT_EQ(d->imageWidth.value(), 4);
  EXPECT_EQ(d->bitsPerSample.get(0), 8);
  EXPECT_EQ(d->stripOffsets.get(0), static_cast<std::int32_t>(px));
  // Asking for a directory that the file does not have gives a null pointer and no exception, so
  // callers must test the result.
  EXPECT_EQ(t->directory(0, 1), nullptr);
  EXPECT_EQ(t->directory(5, 0), nullptr);

  Builder bad;
  std::uint32_t rat = bad.data(std::string(8, '\1'));
  // BitsPerSample has type 5, RATIONAL, and its value offset is good, so the type is the only
  // reason to refuse the entry.
  bad.setFirst(bad.dir({{256, 3, 1, 4}, {257, 3, 1, 4}, {258, 5, 1, rat}, {273, 4, 1, 8}, {279, 4, 1, 16}}));
  FilePtr fb = openFile(put("bad.tif", bad.bytes()));
  EXPECT_EQ(errorText([&] { openTiff(fb); }), "Bad TIFF tag");

  // Fields this library ignores are still checked for their type and size.
  struct Ignored {
    const char* name;
    E entry;
    const char* error;
  } ignored[] = {
      {"cell", {264, 3, 1, 4}, ""},
      {"type", {264, 99, 1, 4}, "Bad TIFF tag"},
      {"empty", {291, 3, 0, 0}, "Bad TIFF tag"},
      {"past", {291, 3, 4000, 8}, "Bad TIFF tag"},
  };
  // Tag 264 with an ordinary SHORT opens; the others fail for an unknown type, for a count of 0,
  // and for 4000 SHORTs, 8000 bytes from offset 8, in a file far shorter than that. Ignoring a
  // field therefore does not mean skipping its checks.
  for (const Ignored& c : ignored) {
    FilePtr fi = openFile(put(std::string(c.name) + ".tif", grayTiff(4, 4, {c.entry})));
    EXPECT_EQ(errorText([&] { openTiff(fi); }), c.error) << c.name;
  }
  // A palette image needs its ColorMap, lenient or not.
  FilePtr fp = openFile(put("pal.tif", grayTiff(4, 4, {{262, 3, 1, 3}})));
  // Photometric 3 marks the palette image. Opening the same file both ways shows that the lenient
  // mode does not waive this field.
  for (bool lenient : {false, true})
    EXPECT_EQ(errorText([&] { openTiff(fp, lenient); }), "Missing required TIFF tag: \"Colormap\"") << lenient;
  // ASCII values end at their first NUL, and at their last byte without one.
  Builder a;
  std::uint32_t px2 = a.data(std::string(16, '\x22'));
  std::uint32_t text = a.data(std::string("ab\0defgh", 9));
  // Tag 270 holds four characters in the value field itself: 0x64636261 is stored as the bytes a,
  // b, c, d. None of them is NUL, so the last gives way to the terminator and the text is "abc".
  a.setFirst(a.dir({{256, 3, 1, 4}, {257, 3, 1, 4}, {258, 3, 1, 8}, {269, 2, 9, text}, {270, 2, 4, 0x64636261u},
                    {273, 4, 1, px2}, {279, 4, 1, 16}}));
  FilePtr fa = openFile(put("ascii.tif", a.bytes()));
  TiffPtr ta = openTiff(fa);
  EXPECT_STREQ(ta->directory(0, 0)->documentName.text(), "ab");
  EXPECT_STREQ(ta->directory(0, 0)->imageDescription.text(), "abc");
}

TEST_F(IgcTiffTest, MadeUpByteCountsAndCompressionChecks) {
  Builder b;
  // 100 x 48 pixels of one byte. The directory below gives 16 rows a strip, so there are three
  // strips of 1600 bytes, and it has no StripByteCounts field.
  std::uint32_t px = b.data(std::string(4800, '\x33'));
  b.setFirst(b.dir({{256, 3, 1, 100}, {257, 3, 1, 48}, {258, 3, 1, 8}, {259, 3, 1, 1}, {273, 4, 3, 0},
                    {278, 3, 1, 16}}));
  std::string bytes = b.bytes();
  // Three strip offsets, out of line.
  Builder o;
  std::string offs;
  for (int i = 0; i < 3; ++i) o.put32(offs, px + 1600 * i);
  // The offsets are appended behind the finished stream, so their position is its old length. It
  // is taken before the append.
  std::uint32_t at = static_cast<std::uint32_t>(bytes.size());
  bytes += offs;
  std::uint32_t entry = 8 + 4800 + 2 + 12 * 4 + 8;  // the StripOffsets entry's value
  // Overwrites the 0 given for StripOffsets above with the position of the list. The position
  // counts the 8-byte header, the 4800 pixels, the entry count, four earlier entries, and the 8
  // bytes of tag, type and count: 4866. Adding or moving an entry in this directory changes it.
  bytes.replace(entry, 4, std::string(reinterpret_cast<char*>(&at), 4));
  FilePtr f = openFile(put("made.tif", bytes));
  TiffPtr t = openTiff(f);
  IgcTiffDir* d = t->directory(0, 0);
  ASSERT_EQ(d->stripByteCounts.count(), 3);
  // With no byte counts in the file, each one is filled in from the geometry: 100 bytes a row
  // times 16 rows.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(d->stripByteCounts.get(i), 1600);

  FilePtr f9 = openFile(put("c9.tif", grayTiff(4, 4, {{259, 3, 1, 9}})));
  std::string g = grayTiff(4, 4);
  // A compression the library does not know is refused while the file is being opened, before any
  // strip is touched.
  EXPECT_EQ(errorText([&] { openTiff(f9); }), "Unsupported: Unsupported compression scheme.");
  FilePtr f6 = openFile(put("c6.tif", grayTiff(4, 4, {{259, 3, 1, 6}})));
  TiffPtr t6 = openTiff(f6);
  // Compression 6 is known, so the file opens and its fields can be read, but there is no decoder
  // and the factory returns null.
  EXPECT_EQ(IgcTiffCompressor::newDecoder(t6->directory(0, 0)), nullptr);
}

// Writing.

TEST_F(IgcTiffTest, RationalsAreWrittenAsScaledFractions) {
  struct Case {
    // The expected pairs come from multiplying value and denominator by 8 until one of them
    // reaches 2^28. For 72, seven steps give 150994944, still below 268435456, so an eighth gives
    // 1207959552 over 8^8 = 16777216. For 1e-6 the denominator stops at 2^30 and 1073.74 is
    // rounded to 1074.
    double v;
    std::uint32_t num, den;
    // Values that no unsigned fraction can hold are clamped and logged: a negative one becomes
    // 0/1, and 2^33 or infinity becomes the largest 32-bit numerator over 1.
    bool warns;
  } cases[] = {{72.0, 1207959552u, 16777216u, false}, {0.5, 536870912u, 1073741824u, false},
               {300.0, 629145600u, 2097152u, false},  {0.0, 0u, 1u, false},
               // Reaches exactly 2^28: the loop stops there.
               {16.0, 268435456u, 16777216u, false},
               {-1.0, 0u, 1u, true},                  {8589934592.0, 0xFFFFFFFFu, 1u, true},
               // Small values: the denominator alone ends the loop, at 2^30.
               {1e-6, 1074u, 1073741824u, false},
               {INFINITY, 0xFFFFFFFFu, 1u, true}};
  for (const Case& c : cases) {
    // Without this, a warning from an earlier case would still be in the ring and the later ones
    // would seem to warn too.
    IgcLogRing::clear();
    std::string p = dir_.file("rat.tif");
    {
      // In a scope of its own, so that the directory and the file are closed before the bytes are
      // read back.
      NewFile nf(p, 2, 2, 1);
      nf.d->xResolution.set(c.v);
      std::vector<unsigned char> px(4, 0);
      nf.d->writeStrip(0, px.data(), 4);
      nf.tiff->flushDirectories();
    }
    std::string bytes = readFile(p);
    // Walks the directory by hand and not through the library, so that a mistake made alike in
    // writing and reading cannot hide. The 4 bytes at offset 4 lead to the directory, which starts
    // with its entry count.
    std::uint32_t first;
    std::memcpy(&first, &bytes[4], 4);
    std::uint16_t n;
    std::memcpy(&n, &bytes[first], 2);
    bool found = false;
    for (int i = 0; i < n; ++i) {
      const char* e = &bytes[first + 2 + 12 * i];
      std::uint16_t tag;
      std::memcpy(&tag, e, 2);
      if (tag != 282) continue;
      std::uint32_t off, num, den;
      // A rational is 8 bytes and cannot stand in the 4-byte value field, so the field at byte 8
      // of the entry is an offset to the numerator, with the denominator 4 bytes after it.
      std::memcpy(&off, e + 8, 4);
      std::memcpy(&num, &bytes[off], 4);
      std::memcpy(&den, &bytes[off + 4], 4);
      EXPECT_EQ(num, c.num) << c.v;
      EXPECT_EQ(den, c.den) << c.v;
      found = true;
    }
    // Guards against a loop that meets no tag 282, in which case the comparisons above would not
    // have run at all.
    EXPECT_TRUE(found);
    bool warned = log().find("as (unsigned) RATIONAL") != std::string::npos;
    EXPECT_EQ(warned, c.warns) << c.v;
  }
  // The ring now holds only the messages of the last case, because each round clears it. This
  // check therefore needs the infinity case to stay last in the table.
  EXPECT_NE(log().find("Information lost writing value (inf) as (unsigned) RATIONAL"), std::string::npos);
}

TEST_F(IgcTiffTest, AFlushWithoutChangesWritesNothing) {
  std::string p = put("same.tif", grayTiff(8, 8));
  std::string before = readFile(p);
  {
    FilePtr f = openFile(p, IgcFileRaw::ModeReadWrite);
    TiffPtr t = openTiff(f);
    // The file is open for writing, so only the lack of a changed field keeps the directory from
    // being written again.
    t->flushDirectories();
  }
  EXPECT_EQ(readFile(p), before);
  {
    FilePtr f = openFile(p, IgcFileRaw::ModeReadWrite);
    TiffPtr t = openTiff(f);
    // There is no flush call in this block. The change reaches the file when t is destroyed,
    // before f, as the read below proves.
    t->directory(0, 0)->software.set("x");
  }
  std::string after = readFile(p);
  // The directory has gained a field, and writing it made the file longer.
  EXPECT_GT(after.size(), before.size());
  FilePtr f = openFile(p);
  EXPECT_STREQ(openTiff(f)->directory(0, 0)->software.text(), "x");
}

TEST_F(IgcTiffTest, LaidOutDirectoriesAreChainedAndReadBack) {
  std::string p = dir_.file("layout.tif");
  {
    NewFile nf(p, 4, 4, 1);
    // Number 1 does not exist yet, so the call creates it behind the one NewFile added. Asking
    // again returns the same object and not a third directory.
    IgcTiffDir* second = nf.tiff->directoryForWrite(1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(nf.tiff->directoryForWrite(1), second);
    second->imageWidth.set(2);
    second->imageLength.set(2);
    second->newSubfileType.set(1);
    std::int32_t eight = 8;
    second->bitsPerSample.set(1, &eight);
    std::int64_t before = nf.file->size();
    // Gives the directories their place before any pixel data is written, so the file grows
    // already here. The strips come after them, and the later flush has the final offsets and
    // counts to store.
    nf.tiff->layoutDirectories();
    EXPECT_GT(nf.file->size(), before);
    std::vector<unsigned char> px(16, 5);
    nf.d->writeStrip(0, px.data(), 16);
    // The second image is 2 x 2, so it takes only the first four bytes of the buffer.
    second->writeStrip(0, px.data(), 4);
    nf.tiff->flushDirectories();
  }
  FilePtr f = openFile(p);
  TiffPtr t = openTiff(f);
  ASSERT_EQ(t->directoryCount(), 2);
  EXPECT_EQ(t->directory(1, 0)->newSubfileType.value(), 1);
  std::vector<Image> back = decodeFile(p);
  EXPECT_EQ(back[1].bytes, std::vector<unsigned char>(4, 5));
  // Hides the fixture's log() for the rest of this test. It receives what tiffinfo prints apart
  // from its standard output, so an empty string means the tool, which reads the image data too
  // with -D, had nothing to complain about.
  std::string log;
  EXPECT_EQ(run("tiffinfo -D " + p + " > /dev/null", &log), 0);
  EXPECT_EQ(log, "");
  // A read-only file takes no new directory.
  EXPECT_EQ(t->appendDirectory(), nullptr);
  // Number 3 is missing here as number 1 was above, but a file opened for reading has nowhere to
  // put it, so the result is null.
  EXPECT_EQ(t->directoryForWrite(3), nullptr);
}

TEST_F(IgcTiffTest, TheLayerIsCounted) {
  EXPECT_TRUE(IgcTiff_IsGrabbed());
  // SetUp already holds one grab, so this pair takes the count to two and back to one. If a
  // release shut the library down regardless of the count, the last check would fail.
  IgcTiff_Grab();
  IgcTiff_Release();
  EXPECT_TRUE(IgcTiff_IsGrabbed());
}

TEST_F(IgcTiffTest, PreallocatedSingleTileCarriesTheMarker) {
  // Both sizes have one tile. With side 2 the image is far smaller than the tile, yet the full 16
  // x 16 = 256 bytes are reserved, because tiles are stored whole.
  for (int side : {16, 2}) {
    std::string p = dir_.file("pre.tif");
    NewFile nf(p, side, side, 1);
    nf.d->tileWidth.set(16);
    nf.d->tileLength.set(16);
    ASSERT_EQ(errorText([&] { nf.tiff->preallocate(); }), "");
    std::int64_t n = nf.d->tileByteCounts.get(0), at = nf.d->tileOffsets.get(0);
    ASSERT_EQ(n, 256);
    std::vector<unsigned char> area(static_cast<std::size_t>(n));
    // Reads the reserved bytes directly, without a decoder. They alternate in blocks of 16: bytes
    // 0 to 15 are 0xFF, 16 to 31 are 0x00, and so on.
    nf.tiff->readAt(at, area.data(), n);
    for (int i = 0; i < n; ++i) ASSERT_EQ(area[i], (i / 16) % 2 ? 0x00 : 0xFF) << i;
  }
  // A tile of fewer than 16 bytes gets one stripe.
  std::string p = dir_.file("tiny.tif");
  NewFile nf(p, 3, 3, 1);
  nf.d->tileWidth.set(3);
  nf.d->tileLength.set(3);
  nf.tiff->preallocate();
  std::vector<unsigned char> area(9);
  nf.tiff->readAt(nf.d->tileOffsets.get(0), area.data(), 9);
  EXPECT_EQ(area, std::vector<unsigned char>(9, 0xFF));
  // A raw write longer than the reserved area is refused.
  std::vector<unsigned char> big(10, 1);
  // The tile is uncompressed and has 9 reserved bytes. One byte more would run over whatever
  // follows, so the call fails before it writes.
  EXPECT_EQ(errorText([&] { nf.d->writeRawTile(0, big.data(), 10); }), "Tile byte count range error (10)");
}

// Preallocated LZW strips hold their uncompressed size: a strip whose codes
// come out longer goes to the end of the file, and its neighbours keep theirs.
TEST_F(IgcTiffTest, PreallocatedStripsThatExpandAreAppended) {
  std::string p = dir_.file("expand.tif");
  const int width = 4096;
  std::vector<unsigned char> img(static_cast<std::size_t>(width) * 2);
  std::mt19937 rng(9);
  // Random bytes hold almost no repeated strings, so LZW spends codes of 9 to 12 bits on about one
  // byte each and the result is longer than its input. The fixed seed keeps the data the same in
  // each run.
  for (auto& b : img) b = static_cast<unsigned char>(rng());
  std::int64_t reserved;
  {
    NewFile nf(p, width, 2, 5);
    nf.d->rowsPerStrip.set(1);
    nf.tiff->preallocate();
    reserved = nf.d->stripByteCounts.get(0);
    ASSERT_EQ(reserved, width);
    nf.d->writeStrip(0, img.data(), width);
    EXPECT_GT(nf.d->stripByteCounts.get(0), reserved);
    // The reserved strips lie one after the other, so strip 0 stood at strip 1's offset less the
    // reserved size. A different offset now shows that it moved and did not grow into its
    // neighbour.
    EXPECT_NE(nf.d->stripOffsets.get(0), nf.d->stripOffsets.get(1) - reserved);
    nf.d->writeStrip(1, img.data() + width, width);
    nf.tiff->flushDirectories();
  }
  // Decoding the closed file proves that the directory was written with the new offset and count,
  // not the reserved ones.
  std::vector<Image> back = decodeFile(p);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_TRUE(back[0].bytes == img);
}

// An uncompressed tile whose byte count is larger than the tile gives the
// tile's bytes and no more.
TEST_F(IgcTiffTest, UncompressedTilesNeverFillMoreThanTheTile) {
  Builder b;
  std::uint32_t px = b.data(std::string(64, '\x5A'));
  b.setFirst(b.dir({{256, 3, 1, 4}, {257, 3, 1, 4}, {258, 3, 1, 8}, {259, 3, 1, 1}, {322, 3, 1, 4},
                    {323, 3, 1, 4}, {324, 4, 1, px}, {325, 4, 1, 64}}));
  FilePtr f = openFile(put("bigtile.tif", b.bytes()));
  TiffPtr t = openTiff(f);
  // Exactly one tile of 4 x 4 bytes. Copying the 64 bytes that the directory declares would run 48
  // bytes past it, so the read has to be limited by the tile's size and must report 16.
  std::unique_ptr<unsigned char[]> tile(new unsigned char[16]);
  EXPECT_EQ(t->directory(0, 0)->readTile(0, tile.get(), 0, 0), 16);
  EXPECT_EQ(tile[15], 0x5A);
}

TEST_F(IgcTiffTest, RawSubStripsNeedReservedStrips) {
  std::string p = dir_.file("sub.tif");
  NewFile nf(p, 4, 4, 1);
  std::vector<unsigned char> row(4, 9);
  // Nothing is reserved yet, and one row cannot be placed in a strip that has no position. The
  // text gives the failed write first and, after the arrow, the reason for it.
  EXPECT_EQ(errorText([&] { nf.d->writeRawSubStrip(1, 1, row.data(), -1, 0); }),
            "Write failed on file: " + p + " <- Unsupported: Append raw sub-strip to image");
  nf.tiff->preallocate();
  nf.d->writeRawSubStrip(2, 2, row.data(), -1, 0);
  std::vector<unsigned char> back(16);
  nf.d->readSubStrip(0, 3, back.data(), 16, 0);
  // Rows are 4 bytes, so row 2 starts at byte 8. Byte 7, the end of row 1, was reserved but not
  // written and reads as 0, which shows that the write touched only its own row.
  EXPECT_EQ(back[8], 9);
  EXPECT_EQ(back[7], 0);
}

// Geometry.

TEST_F(IgcTiffTest, StripAndTileGeometry) {
  IgcTiff* t = nullptr;
  std::string p = dir_.file("geo.tif");
  NewFile nf(p, 100, 100, 1);
  t = nf.tiff.get();
  IgcTiffDir& d = *nf.d;
  d.rowsPerStrip.set(16);
  // 100 rows in strips of 16 make six full strips, 96 rows, and a seventh with the 4 rows that are
  // left.
  EXPECT_EQ(d.stripCount(), 7);
  EXPECT_EQ(d.stripRows(6), 4u);
  // This directory is built on the open file but not appended to it, and is used only for
  // arithmetic. With no RowsPerStrip the whole image is one strip, and with no rows there is none.
  IgcTiffDir one(t);
  one.imageLength.set(100);
  EXPECT_EQ(one.stripCount(), 1);
  one.imageLength.set(0);
  EXPECT_EQ(one.stripCount(), 0);
  // Planar configuration 2 stores each sample in strips of its own, so three samples give 3 x 7 =
  // 21. Row 20 lies in strip 1 of its plane, and sample 2 comes after two planes of 7: 14 + 1 =
  // 15. Sample numbers run from 0 to 2, so 3 is refused.
  d.planarConfiguration.set(2);
  d.samplesPerPixel.set(3);
  EXPECT_EQ(d.stripCount(), 21);
  EXPECT_EQ(d.computeStrip(20, 2), 15);
  EXPECT_EQ(errorText([&] { d.computeStrip(20, 3); }), "Sample number range error (3)");
  // RowsPerStrip 0 reads as one strip.
  d.rowsPerStrip.set(0);
  d.planarConfiguration.set(1);
  EXPECT_EQ(d.stripCount(), 1);

  IgcTiffDir tiles(t);
  tiles.imageWidth.set(1000);
  tiles.imageLength.set(700);
  tiles.tileWidth.set(256);
  tiles.tileLength.set(256);
  std::int32_t bits[3] = {8, 8, 8};
  tiles.bitsPerSample.set(3, bits);
  tiles.samplesPerPixel.set(3);
  // Partial tiles at the edges count as whole ones: 1000 / 256 rounds up to 4 across and 700 / 256
  // to 3 down. Pixel (600, 300) is in column 2 of row 1, so its tile is 1 x 4 + 2 = 6.
  EXPECT_EQ(tiles.tileCount(), 12);
  EXPECT_EQ(tiles.computeTile(600, 300, 0, 0), 6);
  // Column 3 of row 2 inside a tile is pixel 2 x 256 + 3 = 515, times 3 bytes a pixel.
  EXPECT_EQ(tiles.tileByteOffset(3, 2), 1545);
  // Tiles wider than long: a row of the tile is TileWidth pixels.
  tiles.tileWidth.set(64);
  tiles.tileLength.set(16);
  // The position is first reduced to the tile: column 70 becomes 6 and row 18 becomes 2. Using
  // TileLength in place of TileWidth for the row size would pass with square tiles, but not here.
  EXPECT_EQ(tiles.tileByteOffset(70, 18), 3 * (6 + 64 * 2));
  EXPECT_EQ(tiles.tileCount(), 16 * 44);
  EXPECT_EQ(tiles.computeTile(70, 18, 0, 0), 16 + 1);
  // Rows whose bits are not a multiple of 8 end on a whole byte.
  struct Row {
    int bits, samples;
    std::uint32_t width;
    std::int64_t bytes;
  } rows[] = {{1, 1, 10, 2}, {1, 1, 8, 1}, {4, 3, 3, 5}, {2, 1, 5, 2}, {16, 3, 1, 6}};
  for (const Row& r : rows) {
    IgcTiffDir d1(t);
    d1.imageWidth.set(static_cast<std::int32_t>(r.width));
    d1.imageLength.set(3);
    std::int32_t b[3] = {r.bits, r.bits, r.bits};
    d1.bitsPerSample.set(r.samples, b);
    d1.samplesPerPixel.set(r.samples);
    EXPECT_EQ(d1.scanlineSize(), r.bytes) << r.bits << " x " << r.samples << " x " << r.width;
    // Rounding happens for each row and not once for the strip. Three rows of 10 one-bit pixels
    // take 3 x 2 = 6 bytes, where 30 bits packed together would need only 4.
    EXPECT_EQ(d1.vStripSize(3), 3 * r.bytes);
  }

  IgcTiffDir ycc(t);
  ycc.imageWidth.set(15);
  ycc.photometric.set(6);
  ycc.bitsPerSample.set(3, bits);
  ycc.samplesPerPixel.set(3);
  std::int32_t sub[2] = {2, 2};
  ycc.yCbCrSubSampling.set(2, sub);
  // Subsampled YCbCr is stored in blocks of 2 x 2 pixels with four luma values and two chroma
  // values, 6 bytes. A width of 15 rounds up to 8 blocks and 5 rows to 3, so 24 blocks take 144
  // bytes.
  EXPECT_EQ(ycc.vStripSize(5), 144);
}

TEST_F(IgcTiffTest, CompressedSubStripsAreCutFromTheWholeStrip) {
  std::string p = dir_.file("lzw.tif");
  std::vector<unsigned char> img(8 * 32);
  for (std::size_t i = 0; i < img.size(); ++i) img[i] = static_cast<unsigned char>(i * 13);
  {
    NewFile nf(p, 8, 32, 5);
    // Two strips of 16 rows with 8 bytes a row, 128 bytes each before coding.
    nf.d->rowsPerStrip.set(16);
    nf.d->writeStrip(0, img.data(), 128);
    nf.d->writeStrip(1, img.data() + 128, 128);
    nf.tiff->flushDirectories();
  }
  FilePtr f = openFile(p);
  TiffPtr t = openTiff(f);
  std::vector<unsigned char> rows(24, 0xEE);
  // The row range includes its last row: 10 to 12 is three rows, 24 bytes, starting at byte 80.
  // LZW has no way to start in the middle, so the whole strip must be decoded for them.
  EXPECT_EQ(t->directory(0, 0)->readSubStrip(10, 12, rows.data(), 24, 0), 24);
  EXPECT_TRUE(std::equal(rows.begin(), rows.end(), img.begin() + 80));
  // Rows 26 to 28 are rows 10 to 12 of the second strip, so the row number has to be reduced to
  // its strip before the cut. The expected bytes start at 26 x 8 = 208.
  t->directory(0, 0)->readSubStrip(26, 28, rows.data(), 24, 0);
  EXPECT_TRUE(std::equal(rows.begin(), rows.end(), img.begin() + 208));
  std::string text = log();
  std::size_t first = text.find("It is extremely inefficient to read compressed sub strips");
  EXPECT_NE(first, std::string::npos);
  // Two reads were made, and the warning may appear for the first one only. Otherwise a reader
  // working row by row would flood the log.
  EXPECT_EQ(text.find("It is extremely inefficient", first + 1), std::string::npos);
}

// The coders' bytes.

TEST_F(IgcTiffTest, PackBitsBytes) {
  std::string p = dir_.file("pb.tif");
  NewFile nf(p, 4, 1, 32773);
  struct Case {
    // In PackBits a code n from 0 to 127 is followed by n + 1 literal bytes, and a code from -1 to
    // -127 by one byte to repeat 1 - n times. So 0xFF, 0x41 is two bytes of 0x41, and 130 equal
    // bytes split into 0x81 for 128 and 0xFF for 2.
    std::vector<unsigned char> in, out;
    int width;
  } cases[] = {
      {{0x41, 0x41, 0x42, 0x43}, {0xFF, 0x41, 0x01, 0x42, 0x43}, 4},
      // A pair after a literal, then a single byte: the pair joins the literal.
      {{1, 2, 3, 3, 4}, {0x04, 1, 2, 3, 3, 4}, 5},
      // Runs never cross rows.
      {{7, 7, 7, 7}, {0xFF, 7, 0xFF, 7}, 2},
      {std::vector<unsigned char>(130, 5), {0x81, 5, 0xFF, 5}, 130},
  };
  for (const Case& c : cases) {
    // The encoder ends its runs at row ends, so the width is part of the case: the four sevens are
    // coded as two pairs because the rows are 2 pixels wide.
    nf.d->imageWidth.set(c.width);
    EXPECT_EQ(encodeWith(nf.d, c.in), c.out);
  }
  struct Dec {
    // 0xFE is -2, so the next byte comes three times. In the second stream 0x80 does nothing and
    // takes no data byte, 0x00 copies one byte, and 0xFF repeats the 8 twice.
    std::vector<unsigned char> in, out;
  } decs[] = {{{0xFE, 0x41}, {0x41, 0x41, 0x41}}, {{0x80, 0x00, 0x09, 0xFF, 0x08}, {9, 8, 8}}};
  for (const Dec& c : decs) {
    nf.d->imageWidth.set(static_cast<int>(c.out.size()));
    std::vector<unsigned char> out(c.out.size());
    EXPECT_TRUE(decoderFor(nf.d, c.in)->decodeStrip(out.data(), static_cast<std::int64_t>(out.size()), 0));
    EXPECT_EQ(out, c.out);
  }
  std::vector<unsigned char> out(8);
  // Code 0x03 announces four literal bytes but only two follow, so the decoder must check the
  // input that is left before it copies.
  EXPECT_NE(errorText([&] { decoderFor(nf.d, {0x03, 1, 2})->decodeStrip(out.data(), 8, 0); })
                .find("PackBitsDecode: Not enough data for scanline 0"),
            std::string::npos);
  // Runs and literals of every length, with no-op codes, in a long stream and
  // into buffers that end anywhere: the bytes written are exactly the runs'.
  std::mt19937 rng(21);
  std::vector<unsigned char> code, plain;
  while (plain.size() < 20000) {
    // One code in five is on average a no-op, two are literals and two are runs. The plain bytes
    // are collected alongside as the expected output.
    int kind = static_cast<int>(rng() % 5);
    if (kind == 0) {
      code.push_back(0x80);
    } else if (kind < 3) {
      int k = 1 + static_cast<int>(rng() % 128);
      code.push_back(static_cast<unsigned char>(k - 1));
      for (int i = 0; i < k; ++i) {
        code.push_back(static_cast<unsigned char>(rng()));
        plain.push_back(code.back());
      }
    } else {
      // Run lengths go from 2 to 128, giving codes from -1 to -127. A length of 129 would give
      // -128, the no-op 0x80.
      int k = 2 + static_cast<int>(rng() % 127);
      unsigned char v = static_cast<unsigned char>(rng());
      code.push_back(static_cast<unsigned char>(1 - k));
      code.push_back(v);
      plain.insert(plain.end(), static_cast<std::size_t>(k), v);
    }
  }
  // The stream always holds more than the short sizes ask for, so the last literal or run may have
  // to be cut. The output is one row of exactly that size.
  for (std::size_t size : {plain.size(), plain.size() - 1, std::size_t(300), std::size_t(144), std::size_t(1)}) {
    // The 32 extra bytes keep their 0xEE only if the decoder stops at the requested size. The
    // count below checks them.
    std::vector<unsigned char> got(size + 32, 0xEE);
    nf.d->imageWidth.set(static_cast<std::int32_t>(size));
    ASSERT_TRUE(decoderFor(nf.d, code)->decodeStrip(got.data(), static_cast<std::int64_t>(size), 0)) << size;
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(size), plain.begin())) << size;
    EXPECT_EQ(std::count(got.begin() + static_cast<std::ptrdiff_t>(size), got.end(), 0xEE), 32) << size;
  }
  std::vector<unsigned char> longer(plain.size() + 1);
  nf.d->imageWidth.set(static_cast<std::int32_t>(longer.size()));
  EXPECT_NE(errorText([&] {
              decoderFor(nf.d, code)->decodeStrip(longer.data(), static_cast<std::int64_t>(longer.size()), 0);
            }).find("PackBitsDecode: Not enough data for scanline 0"),
            std::string::npos);
  // The failure comes only after the stream is used up: the bytes it did hold are in the buffer,
  // and just the one extra byte is missing.
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), longer.begin()));
}

TEST_F(IgcTiffTest, PredictorAccumulatesAndLeavesTheCallersDataAlone) {
  std::string p = dir_.file("pred.tif");
  NewFile nf(p, 2, 1, 8, 8, 3);
  nf.d->predictor.set(2);
  // Two pixels of three samples. The predictor adds each sample to the same sample one pixel to
  // the left, so 10, 20, 30 followed by 1, 1, 1 decodes to 11, 21, 31 for the second pixel.
  std::vector<unsigned char> diffs = {10, 20, 30, 1, 1, 1};
  // zlib takes the buffer's capacity through n and puts the compressed size back into it, which is
  // why z is shrunk to n afterwards.
  uLongf n = 64;
  std::vector<unsigned char> z(64);
  compress(z.data(), &n, diffs.data(), 6);
  z.resize(n);
  std::vector<unsigned char> out(6);
  EXPECT_TRUE(decoderFor(nf.d, z)->decodeStrip(out.data(), 6, 0));
  EXPECT_EQ(out, (std::vector<unsigned char>{10, 20, 30, 11, 21, 31}));
  // LZW with the predictor differences a copy and round-trips.
  nf.d->compression.set(5);
  std::vector<unsigned char> row = {10, 20, 30, 11, 21, 31};
  std::vector<unsigned char> enc = encodeWith(nf.d, row);
  // The encoder needs differences but was given the caller's own buffer, so this fails if it did
  // the subtraction in place.
  EXPECT_EQ(row, (std::vector<unsigned char>{10, 20, 30, 11, 21, 31}));
  std::vector<unsigned char> back(6);
  auto c = decoderFor(nf.d, enc);
  ASSERT_TRUE(c->preDecode());
  c->decodeStrip(back.data(), 6, 0);
  EXPECT_EQ(back, row);
  nf.d->predictor.set(3);
  // Value 3 is the floating-point predictor. For LZW it is refused already in preDecode, before
  // any data is looked at.
  EXPECT_NE(errorText([&] { decoderFor(nf.d, enc)->preDecode(); }).find("Predictor value 3 not supported"),
            std::string::npos);
}

// Deflate applies Predictor 2 both ways (on a private copy when writing) and
// refuses the predictors it does not apply, as LZW does.
TEST_F(IgcTiffTest, DeflateAppliesThePredictorBothWays) {
  struct Case {
    // In the 16-bit case a sample is two bytes, low byte first: 0x10, 1 is 0x0110 and 0x11, 1 is
    // 0x0111, so the difference is 1, 0. Subtracting byte by byte could go wrong when a borrow
    // crosses the two bytes, so the sample size matters.
    int bits;
    std::vector<unsigned char> row, diffs;  // two pixels of three samples, host order
  } cases[] = {
      {8, {10, 20, 30, 11, 21, 31}, {10, 20, 30, 1, 1, 1}},
      {16, {0x10, 1, 0x20, 2, 0x30, 3, 0x11, 1, 0x22, 2, 0x33, 3}, {0x10, 1, 0x20, 2, 0x30, 3, 1, 0, 2, 0, 3, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    NewFile nf(dir_.file("zpred.tif"), 2, 1, 8, c.bits, 3);
    nf.d->predictor.set(2);
    std::vector<unsigned char> row = c.row;
    std::vector<unsigned char> enc = encodeWith(nf.d, row);
    EXPECT_EQ(row, c.row);
    // The stream holds the differences, as any zlib reader sees them.
    std::vector<unsigned char> plain(64);
    uLongf n = 64;
    // Inflating with zlib alone leaves the predictor out, so the result must be the differences. A
    // round trip through the library's own coder would also pass if neither side applied the
    // predictor.
    ASSERT_EQ(uncompress(plain.data(), &n, enc.data(), enc.size()), Z_OK);
    plain.resize(n);
    EXPECT_EQ(plain, c.diffs);
    std::vector<unsigned char> back(row.size());
    EXPECT_TRUE(decoderFor(nf.d, enc)->decodeStrip(back.data(), static_cast<std::int64_t>(back.size()), 0));
    EXPECT_EQ(back, c.row);
    nf.d->predictor.set(3);
    EXPECT_NE(errorText([&] { decoderFor(nf.d, enc)->decodeStrip(back.data(), 6, 0); })
                  .find("Predictor value 3 not supported"),
              std::string::npos);
    // Encoding has to refuse it as well. Writing plain data under a directory that names a
    // predictor would give a file that other readers decode wrongly.
    EXPECT_NE(errorText([&] { encodeWith(nf.d, row); }).find("Predictor value 3 not supported"), std::string::npos);
  }
}

TEST_F(IgcTiffTest, LzwRoundTripsAndRefusesBadStreams) {
  std::string p = dir_.file("lzw2.tif");
  // One row of 1 MiB. Random data fills the 4096-code table again and again, so the encoder's
  // handling of a full table is used many times.
  const int n = 1 << 20;
  NewFile nf(p, n, 1, 5);
  std::mt19937 rng(7);
  std::vector<unsigned char> random(n), constant(n, 0x5A);
  for (auto& b : random) b = static_cast<unsigned char>(rng());
  for (const auto* data : {&random, &constant}) {
    std::vector<unsigned char> enc = encodeWith(nf.d, *data);
    std::vector<unsigned char> back(n);
    auto c = decoderFor(nf.d, enc);
    ASSERT_TRUE(c->preDecode());
    c->decodeStrip(back.data(), n, 0);
    EXPECT_TRUE(back == *data);
    if (data == &constant) {
      // For a constant value each new string is one byte longer than the last, so about 1448 codes
      // cover the row (1448 x 1449 / 2 is just over 2^20). At 12 bits or less that is under 2200
      // bytes.
      EXPECT_LT(enc.size(), 4000u);
    }
  }
  std::vector<unsigned char> enc = encodeWith(nf.d, random);
  // Half of the stream is cut off, so the input ends inside the row. The message must say so and
  // the decoder must not read past the end of its data.
  enc.resize(enc.size() / 2);
  std::vector<unsigned char> back(n);
  EXPECT_NE(errorText([&] {
              auto c = decoderFor(nf.d, enc);
              c->preDecode();
              c->decodeStrip(back.data(), n, 0);
            }).find("LZWDecode: Not enough data at scanline 0 (short"),
            std::string::npos);
  // Clear, 'A', then code 300 (past the next free code 258).
  std::vector<unsigned char> bogus = {0x80, 0x10, 0x65, 0x80, 0x00};
  EXPECT_NE(errorText([&] {
              auto c = decoderFor(nf.d, bogus);
              c->preDecode();
              c->decodeStrip(back.data(), 8, 0);
            }).find("LZWDecode: Bogus encoding"),
            std::string::npos);
  // At the edge of the table: the next free code itself is the previous
  // string plus its own first byte; one past it is bogus.
  auto pack9 = [](std::initializer_list<int> codes) {
    // Packs the codes at a fixed 9 bits, most significant bit first. That is enough for these
    // streams, whose table stays far below the point where codes grow to 10 bits.
    std::vector<unsigned char> raw;
    std::uint32_t buf = 0;
    int bits = 0;
    for (int c : codes) {
      buf = buf << 9 | static_cast<std::uint32_t>(c);
      bits += 9;
      while (bits >= 8) raw.push_back(static_cast<unsigned char>(buf >> (bits -= 8)));
    }
    // The last bits are moved to the top of their byte, with zeros below them.
    if (bits) raw.push_back(static_cast<unsigned char>(buf << (8 - bits)));
    return raw;
  };
  std::vector<unsigned char> kwk(3);
  // 256 is Clear and 257 the end of data, so the first free code is 258. After 'A' the decoder has
  // not stored 258 yet, and must build it as "A" plus its first byte: "AA". With the first 'A'
  // that is the three bytes expected.
  auto c = decoderFor(nf.d, pack9({256, 'A', 258, 257}));
  c->preDecode();
  c->decodeStrip(kwk.data(), 3, 0);
  EXPECT_EQ(kwk, (std::vector<unsigned char>{'A', 'A', 'A'}));
  EXPECT_NE(errorText([&] {
              auto d = decoderFor(nf.d, pack9({256, 'A', 259, 257}));
              d->preDecode();
              d->decodeStrip(back.data(), 3, 0);
            }).find("LZWDecode: Bogus encoding"),
            std::string::npos);
}

// The codes of a plain LZW coder that never clears: entries are made up to
// code 4095, then the table stays as it is (the decoder goes on numbering
// entries up to its table's end). Early: the width grows one code early and
// bits go most significant first; else the old style (least significant first).
std::vector<unsigned char> lzwWithoutClear(const std::vector<unsigned char>& data, bool early) {
  // Maps a string's code and the byte that follows it to the code of the longer string.
  std::map<std::pair<int, int>, int> dict;
  std::vector<int> codes = {256};
  // The first byte starts the first string, so data must not be empty.
  int cur = data[0];
  for (std::size_t i = 1; i < data.size(); ++i) {
    auto it = dict.find({cur, data[i]});
    if (it != dict.end()) {
      cur = it->second;
      continue;
    }
    codes.push_back(cur);
    // codes already holds Clear and the code just pushed. After the first data code its size is 2
    // and the new entry is 258, the first free code.
    const int next = 258 + static_cast<int>(codes.size()) - 2;
    // Past 4095 nothing more is stored, since a code has 12 bits at most. The strings already in
    // the table are still used.
    if (next <= 4095) dict[{cur, data[i]}] = next;
    cur = data[i];
  }
  codes.push_back(cur);
  codes.push_back(257);
  std::vector<unsigned char> raw;
  std::uint64_t buf = 0;
  int bits = 0;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    // The decoder's next free code as it reads code i: one entry for each
    // code before but the first after Clear.
    const int freeCode = 258 + std::max(0, static_cast<int>(i) - 2);
    // The width follows the decoder's table and not the code being written. The early style goes
    // to 10 bits when the next free code is 511, the old style at 512, and likewise at each later
    // power of two up to 12 bits. One code out of step would garble everything after it.
    int w = 9;
    while (w < 12 && freeCode > (1 << w) - (early ? 2 : 1)) ++w;
    if (early) {
      // Bits shifted out at the top were written long ago. Only the lowest bits of the buffer, as
      // many as the counter says, are still waiting.
      buf = buf << w | static_cast<std::uint64_t>(codes[i]);
      bits += w;
      while (bits >= 8) raw.push_back(static_cast<unsigned char>(buf >> (bits -= 8)));
    } else {
      buf |= static_cast<std::uint64_t>(codes[i]) << bits;
      bits += w;
      for (; bits >= 8; bits -= 8, buf >>= 8) raw.push_back(static_cast<unsigned char>(buf));
    }
  }
  // In the early style the remaining bits move to the top of the last byte. In the old style they
  // already stand at its low end.
  if (bits) raw.push_back(static_cast<unsigned char>(early ? buf << (8 - bits) : buf));
  return raw;
}

// Long strings (a run), then short ones past the full table; decoded whole and
// in pieces, so that strings are cut at a piece's end and strings made by an
// earlier piece are written again.
TEST_F(IgcTiffTest, LzwDecodesInPiecesAndPastAFullTable) {
  std::mt19937 rng(11);
  std::vector<unsigned char> data(20000, 'r');
  // Random text of four letters gives strings of only a few bytes, so 150000 of them need far more
  // codes than the table has entries, and most of the data is decoded with a full table.
  for (int i = 0; i < 150000; ++i) data.push_back(static_cast<unsigned char>("abcd"[rng() % 4]));
  const std::int64_t n = static_cast<std::int64_t>(data.size());
  NewFile nf(dir_.file("lzwpieces.tif"), static_cast<int>(n), 1, 5);
  for (bool early : {true, false}) {
    const std::vector<unsigned char> raw = lzwWithoutClear(data, early);
    for (std::int64_t piece : {n, std::int64_t{1}, std::int64_t{7}, std::int64_t{1000}}) {
      SCOPED_TRACE(std::to_string(early) + " " + std::to_string(piece));
      std::vector<unsigned char> back(data.size());
      auto c = decoderFor(nf.d, raw);
      // Called once for the whole stream. The calls to decodeRow below carry on from each other,
      // so the decoder must remember the table, the bit position and the rest of a string that was
      // cut.
      ASSERT_TRUE(c->preDecode());
      // A piece of 1 byte cuts each string longer than that, and 7 and 1000 end at changing places
      // inside strings. std::min shortens the last piece so that the buffer is not overrun.
      for (std::int64_t at = 0; at < n; at += piece) c->decodeRow(back.data() + at, std::min(piece, n - at), 0);
      EXPECT_TRUE(back == data);
    }
  }
}

TEST_F(IgcTiffTest, OldStyleLzwDecodesWithOneWarning) {
  NewFile nf(dir_.file("old.tif"), 3, 1, 5);
  // Clear, 'A', 'B', 258 ("AB"... past the table: "A" then "B" makes 258 = "AB"), EOI, 9 bits each,
  // least significant bit first.
  std::vector<int> codes = {256, 65, 66, 258, 257};
  std::vector<unsigned char> raw;
  std::uint32_t buf = 0;
  int bits = 0;
  for (int c : codes) {
    // With the low bits first, Clear, which is 256, has eight zero bits before its one. The stream
    // starts with byte 0x00, then 0x83, and that start is how the decoder knows the old style.
    buf |= static_cast<std::uint32_t>(c) << bits;
    bits += 9;
    while (bits >= 8) {
      raw.push_back(static_cast<unsigned char>(buf));
      buf >>= 8;
      bits -= 8;
    }
  }
  if (bits) raw.push_back(static_cast<unsigned char>(buf));
  nf.d->imageWidth.set(4);
  std::vector<unsigned char> out(4);
  auto c = decoderFor(nf.d, raw);
  ASSERT_TRUE(c->preDecode());
  c->decodeStrip(out.data(), 4, 0);
  EXPECT_EQ(out, (std::vector<unsigned char>{'A', 'B', 'A', 'B'}));
  std::string text = log();
  std::size_t at = text.find("Old-style LZW codes, convert file");
  EXPECT_NE(at, std::string::npos);
  // The same text must not occur a second time: one stream gives one warning, however many codes
  // it has.
  EXPECT_EQ(text.find("Old-style LZW codes", at + 1), std::string::npos);
  // A new-style stream whose second byte is odd: Clear, 'D', EOI, most
  // significant bit first, is 0x80 0x11 ...; only a first byte of 0 is old-style.
  IgcLogRing::clear();
  std::vector<unsigned char> fresh = {0x80, 0x11, 0x20, 0x20};
  nf.d->imageWidth.set(1);
  std::vector<unsigned char> one(1);
  // In the new style Clear gives 0x80 as the first byte, so the odd second byte 0x11 must not be
  // taken as a sign of the old style. A wrong guess here would misread ordinary files.
  auto n = decoderFor(nf.d, fresh);
  ASSERT_TRUE(n->preDecode());
  n->decodeStrip(one.data(), 1, 0);
  EXPECT_EQ(one[0], 'D');
  EXPECT_EQ(log().find("Old-style"), std::string::npos);
}

TEST_F(IgcTiffTest, InflateEndingEarlyFails) {
  std::string p = dir_.file("z.tif");
  NewFile nf(p, 100, 1, 8);
  std::vector<unsigned char> data(100, 3);
  std::vector<unsigned char> enc = encodeWith(nf.d, data);
  std::vector<unsigned char> out(200);
  // The stream holds 100 bytes and 200 are asked for. The decoder reports the shortage through its
  // return value, not through an exception.
  EXPECT_FALSE(decoderFor(nf.d, enc)->decodeStrip(out.data(), 200, 0));
  // Part of a unit, and a last strip whose stream holds all of RowsPerStrip's
  // rows: the unit's first bytes.
  std::vector<unsigned char> ramp(100);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<unsigned char>(i * 3);
  std::vector<unsigned char> rampEnc = encodeWith(nf.d, ramp);
  // Asking for less than the stream holds is allowed as long as the rest still belongs to the
  // unit: 50 of 100 bytes in a strip of 100.
  ASSERT_TRUE(decoderFor(nf.d, rampEnc)->decodeStrip(out.data(), 50, 0));
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 50, ramp.begin()));
  NewFile two(dir_.file("z2.tif"), 50, 3, 8);
  two.d->rowsPerStrip.set(2);
  // Three rows at two rows a strip leave one row of 50 bytes in the last strip, while the stream
  // holds 100, as if the strip were full. Some writers store it so, hence it is accepted.
  ASSERT_EQ(two.d->stripCount(), 2);
  ASSERT_TRUE(decoderFor(two.d, rampEnc)->decodeStrip(out.data(), 50, 0));
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 50, ramp.begin()));
  // More data than the whole unit holds is not the unit's.
  NewFile narrow(dir_.file("z3.tif"), 40, 1, 8);
  EXPECT_FALSE(decoderFor(narrow.d, rampEnc)->decodeStrip(out.data(), 40, 0));
  // A zlib stream ends in a 4-byte checksum, so dropping 6 bytes takes away part of the compressed
  // data as well.
  enc.resize(enc.size() - 6);
  EXPECT_FALSE(decoderFor(nf.d, enc)->decodeStrip(out.data(), 100, 0));
}

// A strip or tile whose data does not decode ends in DecompressFailed, never
// in a system error with an unrelated errno.
TEST_F(IgcTiffTest, UnitsThatDoNotDecodeRaiseDecompressFailed) {
  for (bool tiled : {false, true}) {
    SCOPED_TRACE(tiled);
    std::string p = dir_.file(tiled ? "bad-tile.tif" : "bad-strip.tif");
    std::vector<unsigned char> img(32 * 32);
    for (std::size_t i = 0; i < img.size(); ++i) img[i] = static_cast<unsigned char>(i * 7);
    std::int64_t at, count;
    {
      NewFile nf(p, 32, 32, 8);
      if (tiled) {
        nf.d->tileWidth.set(16);
        nf.d->tileLength.set(16);
        // Each of the four 16 x 16 tiles is given the first 256 bytes of the image. What they show
        // does not matter, only that each one is a sound stream before it is damaged.
        for (int t = 0; t < 4; ++t) nf.d->writeTile(t, img.data(), 16 * 16);
      } else {
        nf.d->rowsPerStrip.set(32);
        nf.d->writeStrip(0, img.data(), 32 * 32);
      }
      nf.tiff->flushDirectories();
      at = tiled ? nf.d->tileOffsets.uget(0) : nf.d->stripOffsets.uget(0);
      count = tiled ? nf.d->tileByteCounts.uget(0) : nf.d->stripByteCounts.uget(0);
    }
    std::string bytes = readFile(p);
    ASSERT_GT(count, 4);
    // The two bytes of the zlib header are kept, so the stream is recognised and fails in its
    // data. With 0xFF the first block has type 3, which deflate reserves, so inflating stops at
    // once.
    for (std::int64_t i = 2; i < count; ++i) bytes[static_cast<std::size_t>(at + i)] = '\xFF';
    writeFile(p, bytes);
    FilePtr f = openFile(p);
    TiffPtr t = openTiff(f);
    std::vector<unsigned char> out(32 * 32);
    std::string err = errorText([&] {
      if (tiled)
        t->directory(0, 0)->readEncodedTile(0, out.data(), -1);
      else
        t->directory(0, 0)->readEncodedStrip(0, out.data(), -1);
    });
    // The whole text is compared. A message with another cause, or a system error added to it,
    // would not match.
    EXPECT_EQ(err, "Decompress failed on file: " + p);
  }
}

TEST_F(IgcTiffTest, NextAndThunderScanRows) {
  std::string p = dir_.file("n.tif");
  NewFile nf(p, 32, 1, 32766, 2);  // 8-byte rows
  std::vector<unsigned char> out(8);
  // In NeXT coding 0x40 starts a literal span: a 2-byte start, here 4, a 2-byte length, here 2,
  // then the bytes. What the span leaves out stays white, 0xFF.
  EXPECT_TRUE(decoderFor(nf.d, {0x40, 0, 4, 0, 2, 0x12, 0x34})->decodeStrip(out.data(), 8, 0));
  EXPECT_EQ(out, (std::vector<unsigned char>{0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34, 0xFF, 0xFF}));
  // A span of 2 bytes from byte 7 would end at 9 in a row of 8. It has to be refused before the
  // copy.
  EXPECT_NE(errorText([&] { decoderFor(nf.d, {0x40, 0, 7, 0, 2, 1, 2})->decodeStrip(out.data(), 8, 0); })
                .find("NeXTDecode: Not enough data for scanline 0"),
            std::string::npos);
  // A grey run of 32 pixels of value 1.
  EXPECT_TRUE(decoderFor(nf.d, {0x60})->decodeStrip(out.data(), 8, 0));
  // The top two bits of 0x60 are the grey value 1 and the low six the length 32. Four pixels of
  // value 1 make one byte, 01010101, or 0x55.
  EXPECT_EQ(out, std::vector<unsigned char>(8, 0x55));

  NewFile ts(dir_.file("t.tif"), 4, 1, 32809, 4);  // 2-byte rows
  std::vector<unsigned char> px(2);
  // In ThunderScan the top two bits choose the kind of code. 0xC3 is a raw pixel of value 3, and
  // 0x03 repeats the last pixel three times, so the row is four pixels of 3.
  EXPECT_TRUE(decoderFor(ts.d, {0xC3, 0x03})->decodeStrip(px.data(), 2, 0));
  EXPECT_EQ(px, (std::vector<unsigned char>{0x33, 0x33}));
  // Three-bit deltas (+3 ... -3, 4 skips) and two-bit deltas (+1, -1, 2 skips) from a raw 8.
  NewFile ts6(dir_.file("t6.tif"), 6, 1, 32809, 4);  // 3-byte rows
  std::vector<unsigned char> px6(3);
  // From 8, the byte 0xAE holds the deltas -3 and -2, giving 5 and 3. 0xB4 holds -2 and a skip,
  // giving 1, and 0x5E holds +1, -1 and a skip, giving 2 and 1. The pixels 8, 5, 3, 1, 2, 1 pack
  // into the three bytes below.
  EXPECT_TRUE(decoderFor(ts6.d, {0xC8, 0xAE, 0xB4, 0x5E})->decodeStrip(px6.data(), 3, 0));
  EXPECT_EQ(px6, (std::vector<unsigned char>{0x85, 0x31, 0x21}));
  // From 0: +3 and +2 give 3 and 5, +1 and -1 give 6 and 5, then two skips and -1 give 4. A skip
  // makes no pixel, so the row still has exactly six.
  EXPECT_TRUE(decoderFor(ts6.d, {0xC0, 0x9A, 0x8F, 0x6B})->decodeStrip(px6.data(), 3, 0));
  EXPECT_EQ(px6, (std::vector<unsigned char>{0x03, 0x56, 0x54}));
  // One raw pixel and a run of four make five pixels in a row of four.
  EXPECT_NE(errorText([&] { decoderFor(ts.d, {0xC3, 0x04})->decodeStrip(px.data(), 2, 0); })
                .find("ThunderDecode: Too much data at scanline 0 (5 != 4)"),
            std::string::npos);
  ts.d->tileWidth.set(16);
  ts.d->tileLength.set(16);
  EXPECT_EQ(errorText([&] { decoderFor(ts.d, {0})->decodeTile(px.data(), 2, 0); }),
            std::string("IgcTiff (") + ts.tiff->fileName() + std::string("): ThunderScan tile decoding is not implemented"));
  NewFile nx(dir_.file("nx.tif"), 4, 4, 32766, 2);
  // This coder only decodes. Writing a strip through the directory raises the coder's own error,
  // which names the file.
  EXPECT_EQ(errorText([&] { nx.d->writeStrip(0, px.data(), 1); }),
            std::string("IgcTiff (") + nx.tiff->fileName() + std::string("): NeXT strip encoding is not implemented"));
}

TEST_F(IgcTiffTest, CcittOptionsAndCodes) {
  NewFile two(dir_.file("c2.tif"), 8, 1, 4, 2);
  EXPECT_NE(errorText([&] { decoderFor(two.d, {0})->preDecode(); })
                .find("Bits/sample must be 1 for Group 3/4 encoding/decoding"),
            std::string::npos);
  NewFile g3(dir_.file("c3.tif"), 8, 1, 3, 1);
  // Bit 0 of T4Options asks for two-dimensional rows, the mode in which K, the spacing of the
  // one-dimensional rows, has a meaning.
  g3.d->t4Options.set(1);
  struct K {
    double yres;
    int unit, maxK;
  } ks[] = {{200, 2, 4}, {100, 2, 2}, {400, 3, 2}, {1000, 3, 4}};
  for (const K& k : ks) {
    g3.d->yResolution.set(k.yres);
    g3.d->resolutionUnit.set(k.unit);
    std::unique_ptr<IgcTiffCompressor> c(IgcTiffCompressor::newEncoder(g3.d));
    c->setupWriteBuffer();
    // maxK is read after preEncode, and a new encoder is made for each case, so each sees the
    // resolution just set in the directory.
    ASSERT_TRUE(c->preEncode());
    // The cast is unchecked. It relies on newEncoder returning this class for compression 3.
    EXPECT_EQ(static_cast<IgcTiffCompressorCCITTFax3*>(c.get())->maxK(), k.maxK) << k.yres;
  }
  // A white run of 3000: 2560 + 384 + 56.
  NewFile rle(dir_.file("rle.tif"), 3000, 1, 2, 1);
  std::vector<unsigned char> white(375, 0);
  // The longest make-up code is 2560, so the run is split: 000000011111 for 2560, 00110111 for
  // 384, and 01011001 for the remaining 56. That is 28 bits, and four zero bits fill the last
  // byte.
  EXPECT_EQ(encodeWith(rle.d, white), (std::vector<unsigned char>{0x01, 0xF3, 0x75, 0x90}));
  // A white run of 10 in a row of 8 pixels is a bad code word; nothing is
  // written past the row.
  NewFile narrow(dir_.file("narrow.tif"), 8, 1, 2, 1);
  // The decoder gets only the middle byte, the whole 8-pixel row. The bytes on either side show
  // any write before or after it.
  std::vector<unsigned char> guarded = {0x5A, 0x5A, 0x5A};
  EXPECT_NE(errorText([&] {
              auto d = decoderFor(narrow.d, {0x38, 0x00});  // 00111: white 10
              d->preDecode();
              d->decodeStrip(guarded.data() + 1, 1, 0);
            }).find("Bad code word at scanline 0 (x 10)"),
            std::string::npos);
  EXPECT_EQ(guarded[0], 0x5A);
  EXPECT_EQ(guarded[2], 0x5A);
  // White 4 then black 6 (1011 0010): the black run fits a row but passes this one at 10.
  EXPECT_NE(errorText([&] {
              auto d = decoderFor(narrow.d, {0xB2, 0x00});
              d->preDecode();
              d->decodeStrip(guarded.data() + 1, 1, 0);
            }).find("Bad code word at scanline 0 (x 10)"),
            std::string::npos);
  EXPECT_EQ(guarded[0], 0x5A);
  EXPECT_EQ(guarded[2], 0x5A);
  // Group 4: vertical mode VR3 over an all-white reference row puts a1 three
  // pixels past the row.
  NewFile narrow4(dir_.file("narrow4.tif"), 8, 1, 4, 1);
  EXPECT_NE(errorText([&] {
              auto d = decoderFor(narrow4.d, {0x06, 0x00, 0x00});  // 0000011: VR3
              d->preDecode();
              d->decodeStrip(guarded.data() + 1, 1, 0);
            }).find("Bad 2D code word at scanline 0"),
            std::string::npos);
  EXPECT_EQ(guarded[0], 0x5A);
  EXPECT_EQ(guarded[2], 0x5A);
  // Group 4 data that stops inside a row.
  NewFile g4(dir_.file("g4.tif"), 64, 4, 4, 1);
  // 64 pixels are 8 bytes a row, four rows in all. The same pattern is first decoded whole, so the
  // failure further down is due to the cut and not to the data.
  std::vector<unsigned char> rows(32);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<unsigned char>(i * 37);
  std::vector<unsigned char> enc = encodeWith(g4.d, rows);
  std::vector<unsigned char> back(32);
  auto c = decoderFor(g4.d, enc);
  c->preDecode();
  c->decodeStrip(back.data(), 32, 0);
  EXPECT_EQ(back, rows);
  enc.resize(enc.size() / 2);
  EXPECT_NE(errorText([&] {
              auto d = decoderFor(g4.d, enc);
              d->preDecode();
              d->decodeStrip(back.data(), 32, 0);
            }).find(": Premature EOF at scanline"),
            std::string::npos);
  // With fill bits (T4Options 4, and 5 with 2D rows) every EOL ends on a byte boundary.
  for (int options : {4, 5}) {
    NewFile fill(dir_.file("fill.tif"), 37, 6, 3, 1);
    fill.d->t4Options.set(options);
    std::vector<unsigned char> six(5 * 6);
    for (std::size_t i = 0; i < six.size(); ++i) six[i] = static_cast<unsigned char>(i * 91 + 7);
    std::vector<unsigned char> coded = encodeWith(fill.d, six);
    int eols = 0, zeros = 0;
    // An end-of-line code is at least eleven zero bits and a one. Scanning bit by bit finds it
    // whatever the number of fill bits before it, and (i + 1) % 8 is 0 when the one is the last
    // bit of its byte.
    for (std::size_t i = 0; i < coded.size() * 8; ++i) {
      bool one = coded[i / 8] >> (7 - i % 8) & 1;
      if (one && zeros >= 11) {
        ++eols;
        EXPECT_EQ((i + 1) % 8, 0u) << "options " << options << " EOL " << eols;
      }
      zeros = one ? 0 : zeros + 1;
    }
    // At least one for each of the six rows. Without this the alignment check could pass by
    // finding no code at all.
    EXPECT_GE(eols, 6) << options;
    std::vector<unsigned char> back(six.size());
    auto d = decoderFor(fill.d, coded);
    d->preDecode();
    d->decodeStrip(back.data(), static_cast<std::int64_t>(back.size()), 0);
    // A row is 37 pixels in 5 bytes, so its last byte has 5 pixels and 3 padding bits. The mask
    // 0xF8 leaves the padding out, because it is not coded and need not come back.
    for (std::size_t i = 0; i < six.size(); ++i)
      EXPECT_EQ(back[i] & (i % 5 == 4 ? 0xF8 : 0xFF), six[i] & (i % 5 == 4 ? 0xF8 : 0xFF)) << options << " " << i;
  }
  // RLE/W rows start on even bytes: three 9-pixel rows, each coded in 1 byte + padding.
  NewFile rlew(dir_.file("rlew.tif"), 9, 3, 32771, 1);
  std::vector<unsigned char> nine = {0, 0, 0, 0, 0, 0};
  std::vector<unsigned char> w = encodeWith(rlew.d, nine);
  EXPECT_EQ(w.size() % 2, 0u);
  // A white run of 9 has a 5-bit code, so each row takes one byte and a second to reach an even
  // position: 3 x 2.
  EXPECT_EQ(w.size(), 6u);
}

// Files that lie.

TEST_F(IgcTiffTest, DirectoryChainsThatLoopEnd) {
  Builder b;
  std::uint32_t px = b.data(std::string(16, '\x44'));
  std::vector<E> e = {{256, 3, 1, 4}, {257, 3, 1, 4}, {258, 3, 1, 8}, {273, 4, 1, px}, {279, 4, 1, 16}};
  std::uint32_t a = b.dir(e), c = b.dir(e);
  // Five entries of 12 bytes and the 2-byte count come before the next offset. The first directory
  // points to the second and the second back to the first.
  b.patch32(a + 2 + 12 * 5, c);
  b.patch32(c + 2 + 12 * 5, a);
  b.setFirst(a);
  FilePtr f = openFile(put("loop.tif", b.bytes()));
  TiffPtr t = openTiff(f);
  // Each directory is taken once, and the chain ends where it would return to an offset already
  // seen. The file still opens, since what was read before is good.
  EXPECT_EQ(t->directoryCount(), 2);
  // A directory pointing at itself.
  Builder s;
  std::uint32_t px2 = s.data(std::string(16, '\x44'));
  std::vector<E> e2 = {{256, 3, 1, 4}, {257, 3, 1, 4}, {258, 3, 1, 8}, {273, 4, 1, px2}, {279, 4, 1, 16}};
  std::uint32_t self = s.dir(e2);
  s.patch32(self + 2 + 12 * 5, self);
  s.setFirst(self);
  FilePtr fs = openFile(put("self.tif", s.bytes()));
  EXPECT_EQ(openTiff(fs)->directoryCount(), 1);
}

// SubIFDs: each offset is read once, their bytes fit in the stream, and each
// has a known compression as top-level directories do.
TEST_F(IgcTiffTest, SubIfdsThatRepeatOrOverfillTheStreamAreRefused) {
  // Builds a file whose SubIFDs come from small codes: 1 and 2 stand for the two real directories,
  // and 10 + k for the place k bytes into a run of zeros. pointBack makes the only offset lead to
  // the main directory itself.
  auto withSubs = [](const std::vector<std::uint32_t>& subs, std::uint32_t subCompression, std::size_t padding,
                     bool pointBack) {
    Builder b;
    std::uint32_t px = b.data(std::string(16, '\x44'));
    std::uint32_t zeros = b.data(std::string(padding, '\0'));
    std::vector<E> sub = {{256, 3, 1, 4}, {257, 3, 1, 4},          {258, 3, 1, 8},
                          {259, 3, 1, subCompression}, {273, 4, 1, px}, {279, 4, 1, 16}};
    std::uint32_t s1 = b.dir(sub), s2 = b.dir(sub);
    std::string list;
    for (std::uint32_t v : subs) b.put32(list, v == 1 ? s1 : v == 2 ? s2 : zeros + v - 10);
    std::uint32_t at = b.data(list);
    // Works out where the main directory will be placed, rounded up to an even offset, because its
    // own entry must contain that address before it is built.
    std::uint32_t top = b.size() + (b.size() & 1);
    // A single offset fits in the entry's value field and is stored there. Two or more need the
    // separate list, so the field then holds the list's position.
    std::vector<E> e = {{256, 3, 1, 4}, {257, 3, 1, 4}, {258, 3, 1, 8}, {273, 4, 1, px}, {279, 4, 1, 16},
                        {330, 4, std::uint32_t(subs.size()), subs.size() == 1 ? (pointBack ? top : s1) : at}};
    b.setFirst(b.dir(e));
    return b.bytes();
  };
  struct Case {
    const char* name;
    std::vector<std::uint32_t> subs;  // 1, 2: the two sub-directories; 10 + k: k bytes into the zeros
    std::uint32_t compression;
    std::size_t padding;
    bool lenient, pointBack;
    const char* error;
  } cases[] = {
      {"two", {1, 2}, 1, 0, false, false, ""},
      {"twice", {1, 2, 1}, 1, 0, false, false, "File is corrupt: "},
      {"itself", {0}, 1, 0, false, true, "File is corrupt: "},
      {"unknown", {1, 2}, 12345, 0, false, false, "Unsupported: Unsupported compression scheme."},
      // Empty directories one byte apart in a run of zeros: distinct offsets,
      // but more directory bytes than the stream has.
      {"fits", {10, 16, 22}, 1, 20, true, false, ""},
      {"overfill", {}, 1, 300, true, false, "File is corrupt: "},
  };
  for (Case& c : cases) {
    if (std::string(c.name) == "overfill")
      for (std::uint32_t k = 0; k < 250; ++k) c.subs.push_back(10 + k);
    // Six zero bytes read as a directory with no entries and no successor. In "fits" the offsets
    // are 6 apart, so the three directories do not overlap; in "overfill" 250 of them are one byte
    // apart and claim 1500 bytes out of 300 zeros.
    std::string p = put(std::string(c.name) + ".tif", withSubs(c.subs, c.compression, c.padding, c.pointBack));
    FilePtr f = openFile(p);
    std::string err = errorText([&] { openTiff(f, c.lenient); });
    EXPECT_EQ(err.substr(0, std::strlen(c.error)), c.error) << c.name;
    if (!*c.error) {
      // Needed because the comparison above looks only at a prefix, and an empty prefix matches
      // any error.
      EXPECT_EQ(err, "") << c.name;
      TiffPtr t = openTiff(f, c.lenient);
      int n = 0;
      // The sub-directories form a list of their own, and its length must equal the number of
      // offsets given.
      for (IgcTiffDir* s = t->directory(0, 0)->firstSubDir(); s; s = s->next()) ++n;
      EXPECT_EQ(n, static_cast<int>(c.subs.size())) << c.name;
    }
  }
}

TEST_F(IgcTiffTest, CountsSizesAndOffsetsPastTheEnd) {
  struct Case {
    const char* name;
    std::vector<E> extra;
    const char* error;
  } cases[] = {
      // A value of 4 GB: refused before anything is allocated.
      {"huge", {{270, 2, 0xFFFFFFF0u, 8}}, "Bad TIFF tag"},
      {"past", {{270, 2, 100, 0x7FFFFFF0u}}, "Bad TIFF tag"},
      {"subifd", {{330, 4, 1, 0x7FFFFFF0u}}, "File is corrupt: "},
      {"zero", {{270, 2, 0, 0}}, "Bad TIFF tag"},
  };
  for (const Case& c : cases) {
    std::string p = put(std::string(c.name) + ".tif", grayTiff(4, 4, c.extra));
    FilePtr f = openFile(p);
    // Only the start is compared, since one of the expected texts is followed by the file's path.
    EXPECT_EQ(errorText([&] { openTiff(f); }).substr(0, std::strlen(c.error)), c.error) << c.name;
  }
  // More SubIFDs than a directory may have.
  std::string many = put("subs.tif", grayTiff(40, 40, {{330, 4, 300, 8}}));
  // 300 offsets of 4 bytes are 1200 bytes, and the 1600 pixels after the header have room for
  // them. The list itself can be read, so the refusal is due to the number of offsets.
  FilePtr fm = openFile(many);
  EXPECT_EQ(errorText([&] { openTiff(fm); }), "File is corrupt: " + many);
  // Entries past the end of the file.
  std::string cut = grayTiff(4, 4);
  std::uint32_t first;
  std::memcpy(&first, &cut[4], 4);
  // Keeps the count and 18 bytes, one entry and a half, so the count promises more entries than
  // the file has.
  cut.resize(first + 20);
  FilePtr f = openFile(put("cut.tif", cut));
  EXPECT_EQ(errorText([&] { openTiff(f); }), "File is corrupt: " + dir_.file("cut.tif"));
  // Strip data past the end, and a byte count of 0.
  FilePtr fb = openFile(put("strip.tif", grayTiff(4, 4, {{259, 3, 1, 5}, {279, 4, 1, 100000}})));
  TiffPtr t = openTiff(fb);
  std::vector<unsigned char> buf(16);
  // The directory opens, because the count is checked only when the strip is read. The error gives
  // the count from the file, as does the one for 0 below.
  EXPECT_EQ(errorText([&] { t->directory(0, 0)->readEncodedStrip(0, buf.data(), 16); }),
            "Strip byte count range error (100000)");
  FilePtr f0 = openFile(put("zerocount.tif", grayTiff(4, 4, {{259, 3, 1, 5}, {279, 4, 1, 0}})));
  TiffPtr t0 = openTiff(f0);
  EXPECT_EQ(errorText([&] { t0->directory(0, 0)->readEncodedStrip(0, buf.data(), 16); }),
            "Strip byte count range error (0)");
  // Bits per sample no strip can hold.
  FilePtr f3 = openFile(put("bits3.tif", grayTiff(4, 4, {{258, 3, 1, 3}})));
  TiffPtr t3 = openTiff(f3);
  // A depth of 3 does not keep the file from opening either, so its fields can still be looked at.
  // Reading the strip is what fails.
  EXPECT_EQ(errorText([&] { t3->directory(0, 0)->readEncodedStrip(0, buf.data(), 16); }),
            "Bits per sample range error (3)");
  // RowsPerStrip 0: one strip.
  FilePtr fr = openFile(put("rps0.tif", grayTiff(4, 4, {{278, 3, 1, 0}})));
  TiffPtr tr = openTiff(fr);
  EXPECT_EQ(tr->directory(0, 0)->stripCount(), 1);
  EXPECT_EQ(tr->directory(0, 0)->readEncodedStrip(0, buf.data(), 16), 16);
}

// Geometry from hostile fields: every product is checked before it could
// pass 64 bits, and a run of make-up codes longer than its row is refused
// before its sum could pass 32.
TEST_F(IgcTiffTest, HugeFieldsNeverWrapTheirProducts) {
  // A 0xFFFFFFFF-square image in 1 x 1 tiles.
  std::string huge = put("huge.tif", grayTiff(4, 4, {{256, 4, 1, 0xFFFFFFFFu}, {257, 4, 1, 0xFFFFFFFFu},
                                                   {322, 4, 1, 1}, {323, 4, 1, 1}, {324, 4, 1, 8}, {325, 4, 1, 16}}));
  FilePtr fh = openFile(huge);
  // The tile count would be 0xFFFFFFFF squared, close to 2^64 and too large for a signed 64-bit
  // number. Only the first 22 characters, the fixed part of the message, are compared.
  EXPECT_EQ(errorText([&] { openTiff(fh); }).substr(0, 22), "Tile count range error");
  // 2^30 bits a sample, 4 samples, 0xFFFFFFFF pixels a row (2^64 bits), no
  // StripByteCounts: the made-up count is what the file holds after the strip.
  Builder b;
  std::uint32_t px = b.data(std::string(64, '\x11'));
  std::string bitsList;
  for (int i = 0; i < 4; ++i) b.put32(bitsList, 1u << 30);
  std::uint32_t bitsAt = b.data(bitsList);
  b.setFirst(b.dir({{256, 4, 1, 0xFFFFFFFFu}, {257, 3, 1, 2}, {258, 4, 4, bitsAt}, {259, 3, 1, 1},
                    {262, 3, 1, 1}, {273, 4, 1, px}, {277, 4, 1, 4}, {278, 3, 1, 1}}));
  std::string wide = put("wide.tif", b.bytes());
  FilePtr fw = openFile(wide);
  TiffPtr tw = openTiff(fw);
  IgcTiffDir* d = tw->directory(0, 0);
  // 0xFFFFFFFF pixels of 4 x 2^30 bits are nearly 2^61 bytes. If the bits had been multiplied in
  // 64 bits without care, the result would have wrapped to something small or negative.
  EXPECT_GT(d->scanlineSize(), std::int64_t(1) << 40);
  ASSERT_EQ(d->stripByteCounts.count(), 1);  // one offset
  // The computed strip is larger than the file, so the count is limited to the bytes from px to
  // the end of the stream.
  EXPECT_EQ(d->stripByteCounts.get(0), static_cast<std::int32_t>(b.size() - px));
  EXPECT_GT(d->stripSize(), std::int64_t(1) << 40);
  // 838861 white make-up codes of 2560 (their sum passes 2^31), then a white 0.
  NewFile narrow(dir_.file("makeup.tif"), 8, 1, 2, 1);
  std::vector<unsigned char> raw;
  std::uint64_t buf = 0;
  int bits = 0;
  // Appends n bits, most significant first, and writes out whole bytes at once. At most 7 bits
  // stay behind, so the 64-bit buffer has ample room for the next code.
  auto putBits = [&](std::uint32_t code, int n) {
    buf = buf << n | code;
    bits += n;
    while (bits >= 8) raw.push_back(static_cast<unsigned char>(buf >> (bits -= 8)));
  };
  for (int i = 0; i < 838861; ++i) putBits(0x01F, 12);  // 000000011111: make-up 2560
  putBits(0x35, 8);                                    // 00110101: white 0
  // After 838861 codes of 12 bits and one of 8, four bits are left over, so four zeros complete
  // the last byte.
  putBits(0, 8 - bits);
  std::vector<unsigned char> row(1, 0x5A);
  // Position 2560 in the message shows that the first make-up code was already refused, being
  // longer than the 8-pixel row. The sum over the remaining codes is therefore never formed.
  EXPECT_NE(errorText([&] {
              auto c = decoderFor(narrow.d, raw);
              c->preDecode();
              c->decodeStrip(row.data(), 1, 0);
            }).find("Bad code word at scanline 0 (x 2560)"),
            std::string::npos);
}

// Writing from several threads.

TEST_F(IgcTiffTest, TilesEncodedOnSeveralThreadsKeepTheirOwnData) {
  std::string p = dir_.file("mt.tif");
  const int side = 256, tile = 32;
  std::vector<unsigned char> img(side * side);
  std::mt19937 rng(3);
  // Only seven different values, so that LZW finds repeated strings and the tiles come out in
  // different lengths.
  for (auto& b : img) b = static_cast<unsigned char>(rng() % 7);
  {
    NewFile nf(p, side, side, 5);
    nf.d->tileWidth.set(tile);
    nf.d->tileLength.set(tile);
    int n = nf.d->tileCount();
    // Done once on this thread, before the workers start, so that they begin with a directory
    // already checked for writing tiles.
    nf.d->checkWrite(true);
    // Shared by the workers. The atomic increment gives each tile number to exactly one of them,
    // in whatever order they run.
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
      threads.emplace_back([&] {
        // Each worker fills a buffer of its own. An exception that left this function would end
        // the whole program, as it does for any std::thread.
        std::vector<unsigned char> buf(tile * tile);
        for (int t; (t = next++) < n;) {
          // There are 8 tiles in a row, so tile 9 is column 1 of row 1 and starts at pixel (32,
          // 32).
          int tx = t % (side / tile) * tile, ty = t / (side / tile) * tile;
          for (int r = 0; r < tile; ++r) std::memcpy(&buf[r * tile], &img[(ty + r) * side + tx], tile);
          // Several threads make this call on the same directory without a lock here. Tiles may be
          // placed in the file in any order, but each must keep its own data, offset and count.
          nf.d->writeTile(t, buf.data(), tile * tile);
        }
      });
    // All writes must have ended before the flush stores the offsets and counts, and before buf
    // and next go out of scope.
    for (auto& th : threads) th.join();
    nf.tiff->flushDirectories();
  }
  std::vector<Image> back = decodeFile(p);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_TRUE(back[0].bytes == img);
}

// Asynchronous reads of a big-endian 16-bit file arrive in host order.

// 16-, 32- and 64-bit samples (integers, floats, doubles) of a big-endian
// file arrive in host order, read at once or through a request.
TEST_F(IgcTiffTest, BigEndianSamplesArriveInHostOrder) {
  for (int bits : {16, 32, 64}) {
    SCOPED_TRACE(bits);
    const int bytes = bits / 8, n = 16 * bytes;
    // Keeps the top bits of the product, so the first 16-bit sample is 0x0102 and the second
    // 0x0204. The bytes within a sample differ, so a missing or wrong swap changes the value.
    auto value = [&](int i) { return 0x0102030405060708ull * static_cast<std::uint64_t>(i + 1) >> (64 - bits); };
    Builder b(true);
    std::string px;
    for (int i = 0; i < 16; ++i)
      for (int k = bytes - 1; k >= 0; --k) px += static_cast<char>(value(i) >> (8 * k));
    // The samples were written above with their highest byte first, whatever the order of the
    // host.
    std::uint32_t at = b.data(px);
    // One 4 x 4 tile covers the image. Tag 339 gives the sample format: 3, floating point, for 32
    // and 64 bits, and 1, unsigned integer, for 16. Only the byte order is tested, so the bit
    // patterns need not be sensible numbers.
    b.setFirst(b.dir({{256, 3, 1, 4}, {257, 3, 1, 4}, {258, 3, 1, std::uint32_t(bits)}, {322, 3, 1, 4},
                      {323, 3, 1, 4}, {324, 4, 1, at}, {325, 4, 1, std::uint32_t(n)}, {339, 3, 1, bits > 16 ? 3u : 1u}}));
    FilePtr f = openFile(put("be" + std::to_string(bits) + ".tif", b.bytes()));
    TiffPtr t = openTiff(f);
    IgcTiffDir* d = t->directory(0, 0);
    std::vector<unsigned char> buf(static_cast<std::size_t>(n));
    // Declared before the request, which holds a pointer to it, so that it is destroyed after it.
    Waiter waiter;
    IgcSmartPointer<IgcIoRequest> request(new IgcIoRequest);
    request->setPayload(0, buf.data(), n);
    request->attachReceiver(&waiter);
    d->issueTileRead(0, request.get(), 0);
    // The buffer belongs to the read until the receiver has been told that it is finished. Looking
    // at the samples earlier would be a race.
    waiter.wait();
    for (int i = 0; i < 16; ++i) {
      std::uint64_t v = 0;
      // Copies the sample into the low bytes of v, which gives its value on a little-endian host.
      std::memcpy(&v, &buf[static_cast<std::size_t>(bytes * i)], static_cast<std::size_t>(bytes));
      EXPECT_EQ(v, value(i)) << i;
    }
    request = nullptr;
    std::vector<unsigned char> sync(static_cast<std::size_t>(n));
    d->readTile(0, sync.data(), n, 0);
    // The direct read of the same tile has to agree byte for byte, so both ways swap exactly once.
    EXPECT_EQ(sync, buf);
  }
}

TEST_F(IgcTiffTest, AsynchronousWritesOfTilesAndSubStrips) {
  // Tiles appended by requests get their offsets and byte counts.
  std::string tp = dir_.file("atiles.tif");
  std::vector<unsigned char> tile0(64, 7), tile1(64, 9);
  {
    // Two tiles of 8 x 8 side by side, 64 bytes each.
    NewFile nf(tp, 16, 8, 1);
    nf.d->tileWidth.set(8);
    nf.d->tileLength.set(8);
    for (int t = 0; t < 2; ++t) {
      Waiter waiter;
      IgcSmartPointer<IgcIoRequest> request(new IgcIoRequest);
      request->setPayload(0, (t ? tile1 : tile0).data(), 64);
      request->attachReceiver(&waiter);
      nf.d->issueTileWrite(t, request.get());
      // Waiting inside the loop ends one write before the next starts. The checks below depend on
      // it, as the offset and count are looked at right after.
      waiter.wait();
      EXPECT_EQ(nf.d->tileByteCounts.get(t), 64);
      EXPECT_NE(nf.d->tileOffsets.get(t), 0);
    }
    nf.tiff->flushDirectories();
  }
  std::vector<Image> back = decodeFile(tp);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].bytes[0], 7);
  // Byte 8 of the first row is the first pixel of the second tile, so a 9 there shows that the two
  // tiles were not exchanged.
  EXPECT_EQ(back[0].bytes[8], 9);
  // Sub-strips go into preallocated strips; unreserved ones are refused.
  std::string sp = dir_.file("astrips.tif");
  NewFile nf(sp, 4, 8, 1);
  nf.d->rowsPerStrip.set(4);
  IgcSmartPointer<IgcIoRequest> refused(new IgcIoRequest);
  std::vector<unsigned char> rows(8, 5);
  refused->setPayload(0, rows.data(), 8);
  // The refusal comes from the call itself and not through the request, which is why no receiver
  // is attached and nothing is waited for.
  EXPECT_EQ(errorText([&] { nf.d->issueSubStripWrite(5, 6, refused.get(), 0); }),
            "Unsupported: Append raw sub-strip to image: must preallocate strip data.");
  nf.tiff->preallocate();
  {
    Waiter waiter;
    IgcSmartPointer<IgcIoRequest> request(new IgcIoRequest);
    request->setPayload(0, rows.data(), 8);
    request->attachReceiver(&waiter);
    // Rows 5 and 6 are rows 1 and 2 of the second strip, which holds rows 4 to 7.
    nf.d->issueSubStripWrite(5, 6, request.get(), 0);
    waiter.wait();
  }
  std::vector<unsigned char> strip(16, 0xEE);
  {
    Waiter waiter;
    IgcSmartPointer<IgcIoRequest> request(new IgcIoRequest);
    request->setPayload(0, strip.data(), 16);
    request->attachReceiver(&waiter);
    nf.d->issueSubStripRead(4, 7, request.get(), 0);
    waiter.wait();
  }
  // Rows 4 and 7 read as zeros, as reserved, and the two rows between them as 5. The 0xEE that
  // filled the buffer is gone, so all four rows were really read.
  EXPECT_EQ(strip, (std::vector<unsigned char>{0, 0, 0, 0, 5, 5, 5, 5, 5, 5, 5, 5, 0, 0, 0, 0}));
}

}  // namespace
