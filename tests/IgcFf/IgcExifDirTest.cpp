/*
 * Builds small Exif directories byte by byte, writes each to a temporary file and checks what
 * IgcExifDir reads from it. A test lists its entries, exifFile puts 12 filler bytes before the
 * TIFF structure, ExifFile keeps the result open, and read() fills the directory's members. Two
 * outcomes are kept apart throughout: found() tells that an entry's tag was matched, while the
 * value may still be zero or empty because its type or place was unusable. Later tests feed
 * unsorted, oversized and truncated directories.
 */
#include "IgcFf/IgcExifDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Igc/IgcException.h"
#include "IgcFf/ExifBytes.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcPathName.h"
#include "TestFiles.h"

using namespace ExifBytes;

namespace {

// 12 bytes before the TIFF structure, as in an Exif JPEG file.
std::string exifFile(bool mm, const std::vector<Entry>& entries, std::uint32_t next = 0, int declared = -1) {
  // The filler shifts the whole structure, so an offset taken from the start of the file instead
  // of from kBase lands 12 bytes too early and gives wrong values.
  return std::string(kBase, 'J') + exifTiff(mm, entries, next, declared);
}

// Declare it before the IgcExifDir that reads from it: file() gives a plain pointer, which is good
// only while this object lives. file_ comes after dir_, so the file reference is dropped before
// the directory object goes.
class ExifFile {
 public:
  explicit ExifFile(const std::string& bytes) {
    PictavoTest::writeFile(dir_.file("e.jpg"), bytes);
    file_ = IgcFileRaw::open(IgcPathName(dir_.file("e.jpg").c_str()), IgcFileRaw::ModeRead);
  }
  IgcFileRaw* file() const { return file_.get(); }

 private:
  PictavoTest::TempDir dir_;
  IgcSmartPointer<IgcFileRaw> file_;
};

// Counts matched tags, not usable values: a member found with an empty value adds one too.
int foundCount(const IgcExifDir& d) {
  int n = 0;
  for (const IgcExifTag* m : d.members_) n += m->found();
  return n;
}

// The explicit length keeps the closing zero byte: 19 characters and the zero make the 20 that the
// entries declare.
const std::string kDate("2024:01:02 03:04:05\0", 20);

}  // namespace

// Matching entries against members relies on this order. No read() is needed, as the tags are set
// on construction; indices 0 and 45 pin both ends of the 46 members.
TEST(IgcExifDir, MembersAreInAscendingTagOrder) {
  ExifFile f(exifFile(false, {}));
  IgcExifDir d(f.file(), kBase, kDir, false);
  for (int i = 1; i < IgcExifDir::memberCount; ++i) EXPECT_LT(d.members_[i - 1]->tag_, d.members_[i]->tag_);
  EXPECT_EQ(d.members_[0]->tag_, 33434);
  EXPECT_EQ(d.members_[45]->tag_, 41733);
}

TEST(IgcExifDir, OnlyDateTimeOriginalIsFound) {
  for (bool mm : {false, true}) {
    ExifFile f(exifFile(mm, {{36867, 2, 20, kDate}}));
    IgcExifDir d(f.file(), kBase, kDir, mm);
    d.read();
    EXPECT_TRUE(d.dateTimeOriginal_.found());
    EXPECT_EQ(std::string(d.dateTimeOriginal_.text(), 20), kDate);
    EXPECT_EQ(foundCount(d), 1);
    // A text member whose tag is absent still gives an empty string, not a null pointer.
    EXPECT_STREQ(d.dateTimeDigitized_.text(), "");
  }
}

// A rational takes 8 bytes, too many for the entry, so its numbers lie after the directory at 8 +
// 2 + 12 + 4 = 26, counted from kBase.
TEST(IgcExifDir, RationalOneOver250InBothByteOrders) {
  for (bool mm : {false, true}) {
    ExifFile f(exifFile(mm, {{33434, 5, 1, u32(1, mm) + u32(250, mm)}}));
    IgcExifDir d(f.file(), kBase, kDir, mm);
    d.read();
    EXPECT_TRUE(d.exposureTime_.found());
    EXPECT_DOUBLE_EQ(d.exposureTime_.value_, 0.004);
  }
}

// Unsigned bytes and shorts keep their value (0xFFFE gives 65534), signed ones extend their sign
// (0xFE gives -2), and an unsigned long above the int32 range wraps (0xFFFFFFFE gives -2). Type 2
// is text, so the member is found but stays 0.
TEST(IgcExifDir, IntegerTypesWidenToInt32) {
  struct Case {
    unsigned type;
    std::uint32_t raw;  // the value as a number of the type's width
    std::int32_t value;
  } cases[] = {{1, 0xFE, 254}, {3, 0xFFFE, 65534}, {4, 0xFFFFFFFE, -2}, {6, 0xFE, -2}, {8, 0xFFFE, -2}, {9, 0xFFFFFFFE, -2}, {2, 7, 0}};
  for (bool mm : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.type);
      const int size = c.type == 3 || c.type == 8 ? 2 : c.type == 4 || c.type == 9 ? 4 : 1;
      // Values shorter than 4 bytes stand at the front of the entry's value field in both byte
      // orders; exifTiff pads behind them.
      std::string v = size == 1 ? std::string(1, char(c.raw)) : size == 2 ? u16(c.raw, mm) : u32(c.raw, mm);
      ExifFile f(exifFile(mm, {{40962, c.type, 1, v}}));
      IgcExifDir d(f.file(), kBase, kDir, mm);
      d.read();
      EXPECT_TRUE(d.pixelXDimension_.found());
      EXPECT_EQ(d.pixelXDimension_.value_, c.value);
    }
  }
}

// The float and the double go through their bit patterns so that their bytes can be laid out in
// the file's order; the double's high half comes first only for "MM". The text entry is found but
// gives 0.
TEST(IgcExifDir, RealTypesBecomeDoubles) {
  for (bool mm : {false, true}) {
    float fl = 0.75f;
    std::uint32_t flBits;
    std::memcpy(&flBits, &fl, 4);
    double db = -2.5;
    std::uint64_t dbBits;
    std::memcpy(&dbBits, &db, 8);
    struct Case {
      unsigned type;
      std::string bytes;
      double value;
    } cases[] = {
        {5, u32(3, mm) + u32(4, mm), 0.75},
        {10, u32(static_cast<std::uint32_t>(-1), mm) + u32(4, mm), -0.25},
        {11, u32(flBits, mm), 0.75},
        {12, mm ? u32(dbBits >> 32, mm) + u32(dbBits & 0xFFFFFFFF, mm) : u32(dbBits & 0xFFFFFFFF, mm) + u32(dbBits >> 32, mm), -2.5},
        {2, std::string("abc\0", 4), 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.type);
      ExifFile f(exifFile(mm, {{37380, c.type, 1, c.bytes}}));
      IgcExifDir d(f.file(), kBase, kDir, mm);
      d.read();
      EXPECT_TRUE(d.exposureBiasValue_.found());
      EXPECT_DOUBLE_EQ(d.exposureBiasValue_.value_, c.value);
    }
  }
}

// The last counted byte gives way to the terminator: "abcX" with count 4 reads as "abc", and
// "abcdY" with count 5, stored after the directory, as "abcd". A count of 0 is still found, with
// empty text.
TEST(IgcExifDir, AsciiInlineUpToFourBytesElseAtItsOffset) {
  ExifFile f(exifFile(false, {{34852, 2, 4, std::string("abcX", 4)}, {36867, 2, 5, "abcdY"}, {36868, 2, 0, ""}}));
  IgcExifDir d(f.file(), kBase, kDir, false);
  d.read();
  EXPECT_STREQ(d.spectralSensitivity_.text(), "abc");
  EXPECT_STREQ(d.dateTimeOriginal_.text(), "abcd");
  EXPECT_TRUE(d.dateTimeDigitized_.found());
  EXPECT_STREQ(d.dateTimeDigitized_.text(), "");
}

// Covers both places a value can be: 4 bytes inside the entry and 300 at an offset. The bytes have
// no terminator, so count_ is the only measure of their length.
TEST(IgcExifDir, UndefinedBytesAreCopiedWithTheirCount) {
  const std::string note(300, 'm');
  ExifFile f(exifFile(true, {{36864, 7, 4, "0230"}, {37500, 7, 300, note}, {41728, 3, 1, u16(3, true)}}));
  IgcExifDir d(f.file(), kBase, kDir, true);
  d.read();
  EXPECT_EQ(d.exifVersion_.count_, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.exifVersion_.value_.get()), 4), "0230");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.makerNote_.value_.get()), 300), note);
  // A SHORT is not UNDEFINED: found, empty.
  EXPECT_TRUE(d.fileSource_.found());
  EXPECT_EQ(d.fileSource_.count_, 0u);
  EXPECT_FALSE(d.fileSource_.value_);
}

// The results fit one forward walk through entries and members together. In the unsorted case
// 33437 has already passed 33434, so the late 33434 finds no member, and 37385 after it is lost as
// well. An unknown tag ends matching in the same way, but what was matched before it stays.
TEST(IgcExifDir, UnsortedOrUnknownEntryStopsMatching) {
  const std::string r = u32(1, false) + u32(2, false);
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    bool exposure, fNumber, flash;
  } cases[] = {
      {"sorted", {{33434, 5, 1, r}, {33437, 5, 1, r}, {37385, 3, 1, u16(1, false)}}, true, true, true},
      {"unsorted", {{33437, 5, 1, r}, {33434, 5, 1, r}, {37385, 3, 1, u16(1, false)}}, false, true, false},
      {"unknown tag", {{33434, 5, 1, r}, {34000, 3, 1, u16(1, false)}, {37385, 3, 1, u16(1, false)}}, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExifFile f(exifFile(false, c.entries));
    IgcExifDir d(f.file(), kBase, kDir, false);
    d.read();
    EXPECT_EQ(d.exposureTime_.found(), c.exposure);
    EXPECT_EQ(d.fNumber_.found(), c.fNumber);
    EXPECT_EQ(d.flash_.found(), c.flash);
  }
}

TEST(IgcExifDir, AtMostTheFirst46EntriesAreMatched) {
  std::vector<Entry> entries;
  // Serves only as a list of the known tags, so it needs no file and is never read.
  IgcExifDir tags(nullptr, 0, 0, false);
  for (const IgcExifTag* m : tags.members_) entries.push_back({m->tag_, 3, 1, u16(7, false)});
  // These tags lie above the last known one, 41733, so the 50 entries stay in ascending order.
  for (int i = 0; i < 4; ++i) entries.push_back({50000u + i, 3, 1, u16(7, false)});
  ExifFile f(exifFile(false, entries));
  IgcExifDir d(f.file(), kBase, kDir, false);
  d.read();
  EXPECT_EQ(foundCount(d), 46);
  EXPECT_EQ(d.pixelYDimension_.value_, 7);
}

// Sizes and offsets from the file: none reads outside it or allocates beyond it.
TEST(IgcExifDir, HostileEntriesGiveEmptyFoundMembers) {
  // In the first case 0x20000000 values of 8 bytes make 2^32, which is 0 in 32 bits. In the third,
  // 0xFFFFFFF8 plus the base of 12 wraps to 4, an offset inside the file. Sums kept in 32 bits
  // would let both pass a range check.
  struct Case {
    const char* what;
    Entry entry;
  } cases[] = {
      {"count x size wraps 32 bits", {33434, 5, 0x20000000, "", 16}},
      {"value past the end of the file", {33434, 5, 1, "", 0x7FFFFF00}},
      {"offset near 2^32", {33434, 5, 1, "", 0xFFFFFFF8}},
      {"type above 12", {33434, 13, 1, "", 16}},
      {"type 0xFFFF", {33434, 0xFFFF, 0xFFFFFFFF, "", 16}},
  };
  for (bool mm : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      ExifFile f(exifFile(mm, {c.entry}));
      IgcExifDir d(f.file(), kBase, kDir, mm);
      // A bad value only empties its own member; the exception is for a directory that itself runs
      // past the end of the file.
      EXPECT_NO_THROW(d.read());
      EXPECT_TRUE(d.exposureTime_.found());
      EXPECT_EQ(d.exposureTime_.value_, 0);
    }
  }
  // For bytes the count is itself the size, here nearly 4 GB. The member must come back without a
  // buffer.
  ExifFile f(exifFile(false, {{37500, 7, 0xFFFFFFFF, "", 16}}));
  IgcExifDir d(f.file(), kBase, kDir, false);
  d.read();
  EXPECT_TRUE(d.makerNote_.found());
  EXPECT_FALSE(d.makerNote_.value_);
}

// Cut anywhere, a directory ends in the file's end-of-file exception or in
// members read from what is there.
TEST(IgcExifDir, TruncatedAtEveryByteThrowsTheEndOfFileOrReads) {
  const std::string all = exifFile(true, {{33434, 5, 1, u32(1, true) + u32(250, true)}, {36867, 2, 20, kDate},
                                         {37500, 7, 9, "makernote"}, {40962, 4, 1, u32(640, true)}});
  // Starts with the filler alone, where not even the TIFF header is present, and ends with the
  // complete file of 111 bytes.
  for (std::size_t n = kBase; n <= all.size(); ++n) {
    ExifFile f(all.substr(0, n));
    IgcExifDir d(f.file(), kBase, kDir, true);
    try {
      d.read();
      // This tag is the last entry and its value is stored inside it, so a read that returns
      // normally must have gone through the whole directory, even if values behind it were cut.
      EXPECT_EQ(d.pixelXDimension_.value_, 640);
    } catch (IgcException* e) {
      IgcExceptionPtr held(e);
      EXPECT_NE(std::string(e->description()).find("Unexpected end of file reading file"), std::string::npos);
    }
  }
}

TEST(IgcExifDir, HugeEntryCountReadsOnlyWhatItMatches) {
  // 65535 declared entries, two present: the 46 entries it reads pass the end
  // of the file, which ends the read with the file's exception.
  ExifFile f(exifFile(false, {{33434, 5, 1, u32(1, false) + u32(4, false)}, {33437, 5, 1, u32(1, false) + u32(2, false)}}, 0, 65535));
  // The 46 entries would need 552 bytes, while the whole file has 66.
  IgcExifDir d(f.file(), kBase, kDir, false);
  try {
    d.read();
    FAIL() << "no throw";
  } catch (IgcException* e) {
    IgcExceptionPtr held(e);
  }
}
