/*
 * Checks how errno values become Win32 codes, which texts those codes yield, and that the last
 * error is kept per thread. An errno with no Win32 counterpart travels as its own number plus a
 * flag bit, so the text lookup can still reach strerror.
 */
#include "Platform/PlatError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

TEST(PlatError, ErrnoMapsToTheWin32CodesTheEngineCompares) {
  struct Case {
    int err;
    int code;
  } cases[] = {
      {0, 0},           {ENOENT, 2},        {ENOTDIR, 3},     {EMFILE, 4},
      {EACCES, 5},      {EPERM, 5},         {EBADF, 6},       {ENOMEM, 8},
      {EBUSY, 32},      {ETXTBSY, 32},      {EEXIST, 80},     {EINVAL, 87},
      {ENOSPC, 112},    {EDQUOT, 112},      {ENOTEMPTY, 145}, {ENAMETOOLONG, 206},
      {ECANCELED, 995}, {EINPROGRESS, 997}, {ENOBUFS, 10055}, {ECONNRESET, 10054},
      {EAGAIN, 10035},
  };
  for (const Case& c : cases) EXPECT_EQ(Plat::errorFromErrno(c.err), c.code) << std::strerror(c.err);
}

TEST(PlatError, ErrnoWithoutWin32CodeKeepsItsNumberAndText) {
  int code = Plat::errorFromErrno(EDOM);
  EXPECT_TRUE(Plat::isErrnoCode(code));
  EXPECT_EQ(code & ~Plat::kErrnoCodeFlag, EDOM);
  // At 10000 or more, a flagged errno cannot be mistaken for a small code such as 2 or 145.
  EXPECT_GE(code, 10000);
  char buf[128];
  ASSERT_TRUE(Plat::errorText(code, buf, sizeof buf));
  EXPECT_STREQ(buf, std::strerror(EDOM));
  // An errno the system does not know has no text.
  EXPECT_FALSE(Plat::errorText(Plat::kErrnoCodeFlag | 4000, buf, sizeof buf));
  // The buffer still held the EDOM text, so a failed lookup must have emptied it.
  EXPECT_STREQ(buf, "");
}

TEST(PlatError, TextsForCodes) {
  struct Case {
    int code;
    const char* text;  // null: expect no text
  } cases[] = {
      {2, std::strerror(ENOENT)},
      {5, std::strerror(EACCES)},
      {32, std::strerror(EBUSY)},
      {183, "Cannot create a file when that file already exists."},
      {126, "The specified module could not be found."},
      {997, std::strerror(EINPROGRESS)},
      {2100, nullptr},
      {9999, nullptr},
      {10055, nullptr},  // socket codes: the engine's own table
      {-5, nullptr},
  };
  for (const Case& c : cases) {
    char buf[256];
    bool found = Plat::errorText(c.code, buf, sizeof buf);
    EXPECT_EQ(found, c.text != nullptr) << c.code;
    if (c.text) {
      EXPECT_STREQ(buf, c.text) << c.code;
    }
  }
}

TEST(PlatError, TextIsTruncatedToTheBuffer) {
  char buf[8];
  ASSERT_TRUE(Plat::errorText(183, buf, sizeof buf));
  // Seven characters and the terminating zero fill the eight bytes.
  EXPECT_STREQ(buf, "Cannot ");
}

TEST(PlatError, LastErrorBelongsToTheCallingThread) {
  errno = ENOSPC;
  // The call both returns the translated code and stores it as the thread's last error.
  EXPECT_EQ(Plat::captureErrno(), 112);
  EXPECT_EQ(Plat::lastError(), 112);
  int other = -1;
  std::thread t([&] {
    other = Plat::lastError();
    Plat::setLastError(995);
  });
  t.join();
  // A new thread starts at 0 rather than inheriting 112, and the 995 it sets stays its own.
  EXPECT_EQ(other, 0);
  EXPECT_EQ(Plat::lastError(), 112);
  Plat::setLastError(183);
  EXPECT_EQ(Plat::lastError(), 183);
}
