/*
 * Tests the operations that need only a path: delete, rename and free space. Failures are provoked
 * through caught(), which turns the thrown pointer into an owned one, and are then judged by
 * exception type, by message and by the system code of the cause. Free space is compared with what
 * std::filesystem reports, while the conversion from bytes to KB is tested apart, on fixed
 * numbers.
 */
#include "IgcIo/IgcFileOps.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>

#include "Igc/IgcException.h"
#include "IgcIo/IgcIoException.h"
#include "IgcIo/Support/IgcIoTestFiles.h"
#include "Platform/PlatError.h"

namespace fs = std::filesystem;
using IgcIoTest::readFile;
using IgcIoTest::TempDir;
using IgcIoTest::writeFile;

namespace {

template <class F>
IgcExceptionPtr caught(F&& f) {
  try {
    f();
  } catch (IgcException* e) {
    return IgcExceptionPtr(e);
  }
  return IgcExceptionPtr();
}

// Gives -1 when there is no exception, no cause, or a cause that is not a system error, so a
// comparison fails instead of crashing.
int causeCode(const IgcExceptionPtr& e) {
  auto* s = e ? dynamic_cast<IgcEx_System*>(e->causePtr()) : nullptr;
  return s ? s->code() : -1;
}

TEST(IgcFileOps, DeleteRemovesAFileAndReportsAMissingOne) {
  TempDir dir;
  std::string path = dir.file("f");
  writeFile(path, "x");
  IgcFileDelete(IgcPathName(path.c_str()));
  EXPECT_FALSE(fs::exists(path));
  IgcExceptionPtr e = caught([&] { IgcFileDelete(IgcPathName(path.c_str())); });
  ASSERT_TRUE(e && dynamic_cast<IgcIoEx_DeleteFailure*>(e.get()));
  EXPECT_EQ(std::string(e->description()), "Failure in deleting file " + path);
  EXPECT_EQ(causeCode(e), Plat::kErrorFileNotFound);
}

TEST(IgcFileOps, RenameMovesButNeverReplaces) {
  // /dev/shm is usually a file system of its own, so the second pair asks for a move that a plain
  // rename cannot do.
  TempDir dir, other("/dev/shm");
  struct Case {
    std::string from, to;
  } cases[] = {{dir.file("a"), dir.file("b")}, {dir.file("c"), other.file("d")}};
  for (const Case& c : cases) {
    writeFile(c.from, "data");
    writeFile(c.to, "older");
    IgcExceptionPtr e = caught([&] { IgcFileRename(IgcPathName(c.from.c_str()), IgcPathName(c.to.c_str())); });
    ASSERT_TRUE(e && dynamic_cast<IgcIoEx_RenameFailure*>(e.get()));
    EXPECT_EQ(std::string(e->description()), "Failure to rename file " + c.from + " to " + c.to);
    EXPECT_EQ(causeCode(e), Plat::kErrorFileExists);
    EXPECT_EQ(readFile(c.to), "older");
    // With the target gone the same call succeeds, which also shows that the refused attempt left
    // the source in place.
    fs::remove(c.to);
    IgcFileRename(IgcPathName(c.from.c_str()), IgcPathName(c.to.c_str()));
    EXPECT_FALSE(fs::exists(c.from));
    EXPECT_EQ(readFile(c.to), "data");
  }
}

TEST(IgcFileOps, FreeSpaceOfAFileIsThatOfItsFolder) {
  TempDir dir;
  std::string path = dir.file("f");
  writeFile(path, "x");
  // Bytes become KB and are clamped like the int result under test, which disks of 2 TiB and more
  // would exceed. The tolerance below is 64 * 1024 KB, or 64 MB.
  auto expected = static_cast<std::int64_t>(fs::space(dir.path()).available / 1024);
  if (expected > INT_MAX) expected = INT_MAX;
  // Other programs write too: allow a little drift.
  EXPECT_NEAR(IgcFileFreeSpaceKB(IgcPathName(path.c_str())), expected, 64 * 1024);
  EXPECT_NEAR(IgcFileFreeSpaceKB(IgcPathName(dir.path().c_str())), expected, 64 * 1024);
  // A file that does not exist yet: its folder.
  EXPECT_NEAR(IgcFileFreeSpaceKB(IgcPathName(dir.file("new.tif").c_str())), expected, 64 * 1024);

  IgcExceptionPtr e = caught([] { IgcFileFreeSpaceKB(IgcPathName("")); });
  ASSERT_TRUE(e && dynamic_cast<IgcIoEx_EmptyFilePath*>(e.get()));
  EXPECT_STREQ(e->description(), "File path is empty");
  EXPECT_TRUE(caught([] { IgcFileFreeSpaceKB(IgcPathName()); }));
  // Only the last part of a path may be missing. Here the folder is missing as well, and the
  // system error is thrown itself, not as the cause of another.
  e = caught([&] { IgcFileFreeSpaceKB(IgcPathName(dir.file("none/deeper/x").c_str())); });
  ASSERT_TRUE(e && dynamic_cast<IgcEx_System*>(e.get()));
  EXPECT_EQ(dynamic_cast<IgcEx_System*>(e.get())->code(), Plat::kErrorFileNotFound);
}

TEST(IgcFileOps, FreeSpaceSaturatesInItsIntForm) {
  // KB are rounded down, so 1023 bytes give 0. The first value that has to saturate is 2^41 bytes:
  // divided by 1024 it is 2^31, one more than an int can hold.
  struct Case {
    std::uint64_t bytes;
    int kb;
  } cases[] = {
      {0, 0},
      {1023, 0},
      {1024, 1},
      {(std::uint64_t(INT_MAX)) * 1024, INT_MAX},
      {(std::uint64_t(INT_MAX) + 1) * 1024, INT_MAX},  // 2 TiB
      {std::uint64_t(1) << 52, INT_MAX},               // 4 PiB: the low 32 bits would be 0
      {~std::uint64_t(0), INT_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(IgcFreeSpaceKB(c.bytes), c.kb) << c.bytes;
}

}  // namespace
