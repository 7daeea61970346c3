/*
 * Tests positioned reads through a reader that keeps one window of a raw file in memory. Results
 * are compared with a known byte pattern. To tell window bytes from file bytes, some tests change
 * or shorten the file on disk after a read has filled the window, then read again. The order of
 * reads inside a test therefore matters, as one read leaves the window that the next one starts
 * from. Other tests cover the start offset, end-of-file checks near the 64-bit limit, refused
 * creation arguments and positions beyond 32 bits.
 */
#include "IgcFf/IgcFfFileBuffered__.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <string>

#include "Igc/IgcException.h"
#include "IgcFf/Support/IgcFfTestSupport.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcIoException.h"
#include "TestFiles.h"

namespace {

using FilePtr = IgcSmartPointer<IgcFileRaw>;
using ReaderPtr = IgcSmartPointer<IgcFfFileBuffered__>;

using IgcFfTest::caught;

// Bytes that differ at every offset of a few windows.
std::string pattern(int n) {
  // The i / 256 term breaks the 256-byte period that i * 7 alone would have. Offset 0 gives 0 and
  // offset 256 gives 1793 & 0xFF = 1, so a read that is off by a whole 1024-byte window still
  // shows as different bytes.
  std::string s(static_cast<std::size_t>(n), '\0');
  for (int i = 0; i < n; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return s;
}

// Overwrites bytes of the file on disk behind the reader's back: a read the
// window serves still gives the old bytes, a read from the file the new ones.
void overwrite(const std::string& path, std::int64_t offset, const std::string& bytes) {
  // Opening with both in and out keeps the existing contents; out alone would truncate the file.
  // The stream closes on return, which flushes the bytes before the caller's next read.
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(offset);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Members are destroyed in reverse order, so file_ lets go of its file before dir_ goes away. Keep
// dir_ declared first.
class IgcFfFileBufferedTest : public ::testing::Test {
 protected:
  static constexpr int kSize = 3000;
  void SetUp() override {
    path_ = dir_.file("data.bin");
    bytes_ = pattern(kSize);
    PictavoTest::writeFile(path_, bytes_);
    file_ = IgcFileRaw::open(IgcPathName(path_.c_str()), IgcFileRaw::ModeRead);
  }
  std::string read(IgcFfFileBuffered__* r, std::int64_t count, std::int64_t position) {
    // The 0xAA fill makes bytes that the reader failed to write stand out from zeros. A negative
    // count can't go through this helper, since the string's constructor would throw first; such
    // cases call the reader directly.
    std::string s(static_cast<std::size_t>(count), '\xAA');
    r->read(s.data(), count, position);
    return s;
  }
  PictavoTest::TempDir dir_;
  std::string path_;
  std::string bytes_;
  FilePtr file_;
};

TEST_F(IgcFfFileBufferedTest, ReadsEqualTheFileWhateverTheWindowHistory) {
  // One reader walks every case in turn, so each read starts from the window
  // the previous one left.
  struct Case {
    std::int64_t position, count;
    const char* what;
  } cases[] = {
      {0, 4, "first bytes fill the window"},
      {10, 100, "inside the window"},
      {1000, 100, "straddles the window's end"},
      {1100, 5, "inside the refilled window"},
      {5, 2500, "larger than the window"},
      {50, 3, "before the current window"},
      {2990, 10, "up to the end"},
      {0, kSize, "the whole file"},
      {kSize, 0, "nothing at the end"},
      {1023, 2, "one byte each side of a window edge"},
  };
  ReaderPtr r;
  IgcFfFileBuffered__::create(r, file_.get(), 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->length(), kSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read(r.get(), c.count, c.position),
              bytes_.substr(static_cast<std::size_t>(c.position), static_cast<std::size_t>(c.count)));
  }
}

TEST_F(IgcFfFileBufferedTest, PositionsCountFromTheStartOffset) {
  ReaderPtr r;
  IgcFfFileBuffered__::create(r, file_.get(), 128);
  // The length is what remains behind the start: 3000 - 128 = 2872. Position 2870 is file offset
  // 2998, so two bytes still fit, while position 2872 is already the end.
  EXPECT_EQ(r->length(), kSize - 128);
  EXPECT_EQ(read(r.get(), 1500, 0), bytes_.substr(128, 1500));
  EXPECT_EQ(read(r.get(), 2, kSize - 130), bytes_.substr(kSize - 2, 2));
  EXPECT_TRUE(caught([&] { read(r.get(), 1, kSize - 128); }));

  ReaderPtr past;
  // A start behind the end of the file is accepted and gives length 0, not -10; the failure comes
  // with the first read.
  IgcFfFileBuffered__::create(past, file_.get(), kSize + 10);
  EXPECT_EQ(past->length(), 0);
  EXPECT_TRUE(caught([&] { read(past.get(), 1, 0); }));
}

TEST_F(IgcFfFileBufferedTest, ReadsPastTheEndThrowBeforeCopyingAnything) {
  const std::string message = "Unexpected end of file reading file " + path_;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // An end test written as position + count > length would overflow for the rows with kMax. The
  // last row shows that a zero count is still refused beyond the end, though it is allowed exactly
  // at the end.
  struct Case {
    std::int64_t position, count;
    const char* what;
  } cases[] = {
      {kSize, 1, "one byte at the end"},
      {kSize - 10, 11, "starts inside, runs one past the end"},
      {10, kMax, "a count that would wrap the end test"},
      {kMax, 2, "a position that would wrap the end test"},
      {kMax - 1, kMax, "both huge"},
      {-1, 1, "a negative position"},
      {0, -1, "a negative count"},
      {kSize + 1, 0, "nothing, past the end"},
  };
  ReaderPtr r;
  IgcFfFileBuffered__::create(r, file_.get(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned char dest[16];
    std::memset(dest, 0x5C, sizeof dest);
    // dest has 16 bytes while some counts are huge, so the range check must come before any
    // copying. That includes the read at 2990, where ten of the eleven bytes do exist.
    IgcExceptionPtr e = caught([&] { r->read(dest, c.count, c.position); });
    ASSERT_TRUE(e);
    EXPECT_TRUE(dynamic_cast<IgcIoEx_Unexpected_EndOfFile*>(e.get()));
    EXPECT_EQ(e->description(), message);
    // The raw file can raise the same exception type, so the recorded source name shows that the
    // reader's own check fired.
    EXPECT_STREQ(e->where()->file(), "IgcFfFileBuffered");
    for (unsigned char b : dest) EXPECT_EQ(b, 0x5C);
  }
}

TEST_F(IgcFfFileBufferedTest, TheShortLastWindowIsServedWithoutTheFile) {
  ReaderPtr r;
  IgcFfFileBuffered__::create(r, file_.get(), 0);
  // The window at 2500 holds the last 500 bytes only.
  EXPECT_EQ(read(r.get(), 4, 2500), bytes_.substr(2500, 4));
  // This replaces 2500 to 2999, everything the window holds. The next read ends exactly at 3000,
  // so a refill at any point in it would bring in a Z.
  overwrite(path_, 2500, std::string(500, 'Z'));
  EXPECT_EQ(read(r.get(), 490, 2510), bytes_.substr(2510, 490)) << "served from the window";
  // A failed read leaves the window as it was.
  EXPECT_TRUE(caught([&] { read(r.get(), 20, 2990); }));
  EXPECT_EQ(read(r.get(), 10, 2990), bytes_.substr(2990, 10));
  // A read before the window refills it there and sees the file.
  overwrite(path_, 100, "QRST");
  EXPECT_EQ(read(r.get(), 4, 100), "QRST");
  // And the window at 100 reaches 1124: the old window's bytes come back new.
  EXPECT_EQ(read(r.get(), 4, 2500), "ZZZZ");
}

TEST_F(IgcFfFileBufferedTest, AStraddlingReadRefillsOnceAtTheWindowEnd) {
  ReaderPtr r;
  IgcFfFileBuffered__::create(r, file_.get(), 0);
  EXPECT_EQ(read(r.get(), 1, 0), bytes_.substr(0, 1));  // window [0, 1024)
  // A reader that dropped its window and fetched the whole range again would return 48 Ys; the
  // expected result has 24 old bytes, then 24 Ys.
  overwrite(path_, 1000, std::string(48, 'Y'));         // 1000..1047 change on disk
  // 1000..1023 come from the old window, 1024..1047 from the refill.
  EXPECT_EQ(read(r.get(), 48, 1000), bytes_.substr(1000, 24) + std::string(24, 'Y'));
}

TEST_F(IgcFfFileBufferedTest, CreateRefusesANegativeStartOrAnEmptyWindow) {
  ReaderPtr r;
  EXPECT_TRUE(dynamic_cast<IgcEx_LogicError*>(caught([&] { IgcFfFileBuffered__::create(r, file_.get(), -1); }).get()));
  // The fourth argument is the window size, left to its default elsewhere. After both refusals r
  // must still be empty.
  EXPECT_TRUE(dynamic_cast<IgcEx_LogicError*>(caught([&] { IgcFfFileBuffered__::create(r, file_.get(), 0, 0); }).get()));
  EXPECT_FALSE(r);
}

TEST_F(IgcFfFileBufferedTest, AFileTruncatedAfterCreationEndsInTheFilesError) {
  ReaderPtr r;
  IgcFfFileBuffered__::create(r, file_.get(), 0);
  // Position 2000 passes the reader's check against the remembered 3000 and fails only in the
  // file, now 1500 bytes long. The last read shows that this failure leaves the reader usable.
  std::filesystem::resize_file(path_, 1500);
  EXPECT_EQ(read(r.get(), 10, 0), bytes_.substr(0, 10));
  // The length is that of creation; the file's own short-read error passes.
  EXPECT_TRUE(dynamic_cast<IgcIoEx_Unexpected_EndOfFile*>(caught([&] { read(r.get(), 10, 2000); }).get()));
  EXPECT_EQ(read(r.get(), 10, 20), bytes_.substr(20, 10));
}

TEST(IgcFfFileBuffered, PositionsPastFourGigabytesAreNotCut) {
  PictavoTest::TempDir dir;
  const std::string path = dir.file("big");
  constexpr std::int64_t kAt = (5ll << 30) + 7;
  {
    // The scope releases the writer before the file is opened for reading. Writing at kAt leaves a
    // gap in front that reads as zeros.
    FilePtr w = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeTruncate);
    w->write("far", 3, kAt);
    w->write("low", 3, 7);  // where a position cut to 32 bits would land
  }
  FilePtr f = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
  ReaderPtr r;
  // A start of 2^32 would become 0 if cut to 32 bits, and positions would then count from the
  // front of the file. The right length is 2^30 + 10.
  IgcFfFileBuffered__::create(r, f.get(), 1ll << 32);
  EXPECT_EQ(r->length(), kAt + 3 - (1ll << 32));
  std::string s(5, '?');
  r->read(s.data(), 5, kAt - 2 - (1ll << 32));
  // The explicit length 5 is needed because the expected text begins with two zero bytes from the
  // gap, where a plain C string would end.
  EXPECT_EQ(s, std::string("\0\0far", 5));
  EXPECT_TRUE(caught([&] { r->read(s.data(), 1, kAt + 3 - (1ll << 32)); }));
}

}  // namespace
