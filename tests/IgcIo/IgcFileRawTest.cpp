/*
 * Tests files opened by path through direct calls: open modes, sharing, reopening after a close,
 * sizes, appends, temporaries, renames, failures and the limit on open handles. Tests open through
 * openPath(), catch failures with caught() and judge them by type, message and the system code of
 * the cause. The registry of open files, its counters, the exception queue and the failure
 * simulator are shared by the whole process, so the fixture demands zero open handles before and
 * after each test. The file pointers are locals of the test bodies and so are released before
 * TearDown counts.
 */
#include "IgcIo/IgcFileRaw.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcLogEvent.h"
#include "Igc/IgcLogRing.h"
#include "IgcIo/IgcFileFailSimulator.h"
#include "IgcIo/IgcFileRaw_Path.h"
#include "IgcIo/IgcFileSpec_Path.h"
#include "IgcIo/IgcIoException.h"
#include "IgcIo/IgcIoRequest.h"
#include "IgcIo/Support/IgcIoTestFiles.h"
#include "Platform/PlatError.h"
#include "Platform/PlatFile.h"

namespace fs = std::filesystem;
using IgcIoTest::readFile;
using IgcIoTest::TempDir;
using IgcIoTest::writeFile;
using FilePtr = IgcSmartPointer<IgcFileRaw>;

namespace {

// An empty result means that no IgcException was thrown; exceptions of other kinds pass through
// and fail the test.
template <class F>
IgcExceptionPtr caught(F&& f) {
  try {
    f();
  } catch (IgcException* e) {
    return IgcExceptionPtr(e);
  }
  return IgcExceptionPtr();
}

// False for an empty pointer, so a call that did not throw fails the check instead of crashing.
// Types derived from E match too.
template <class E>
bool is(const IgcExceptionPtr& e) {
  return e && dynamic_cast<E*>(e.get());
}

int causeCode(const IgcExceptionPtr& e) {
  auto* s = e ? dynamic_cast<IgcEx_System*>(e->causePtr()) : nullptr;
  return s ? s->code() : -1;
}

FilePtr openPath(const std::string& path, int mode) { return IgcFileRaw::open(IgcPathName(path.c_str()), mode); }

IgcFileRaw_Path* pathFile(const FilePtr& f) { return static_cast<IgcFileRaw_Path*>(f.get()); }

// The string has the full requested length, zero bytes included. A read that fails throws from
// here, which lets callers wrap it in caught().
std::string readBack(IgcFileRaw* f, int length, std::int64_t offset) {
  std::string s(static_cast<std::size_t>(length), '\0');
  f->read(s.data(), length, offset);
  return s;
}

class IgcFileRawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IgcClearExceptionQueue();
    // A handle leaked by an earlier test would falsify the exact counts compared below, so the
    // test stops here.
    ASSERT_EQ(IgcFileRaw::openHandleCount(), 0);
  }
  void TearDown() override {
    EXPECT_EQ(IgcFileRaw::openHandleCount(), 0);
    EXPECT_EQ(IgcFileRaw::openFileCount(), 0);
    // A limit left switched on would make writes of later tests fail.
    IgcFileFailSimulator::reset();
  }
  TempDir dir_;
};

// The first row reads: mode 0 on the existing 5-byte file opens it, cuts it to size 0 and reports
// mode 2. Modes 1 and 2 keep the 5 bytes but refuse a missing file. Modes 0 and 3 make a missing
// file as well, yet only mode 4 reports it through wasCreated().
TEST_F(IgcFileRawTest, ModesCreateOpenAndTruncate) {
  std::string existing = dir_.file("existing"), missing = dir_.file("missing");
  struct Case {
    int mode;
    bool exists;        // the file is there before the open
    bool opens;         // the open succeeds
    std::int64_t size;  // the recorded size afterwards
    int modeAfter;      // the mode afterwards
  } cases[] = {
      {0, true, true, 0, 2},   {0, false, true, 0, 2}, {1, true, true, 5, 1},
      {1, false, false, 0, 0}, {2, true, true, 5, 2},  {2, false, false, 0, 0},
      {3, true, true, 0, 2},   {3, false, true, 0, 2}, {4, false, true, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.exists ? " existing" : " missing"));
    std::string path = c.exists ? existing : missing;
    // Both starting points are rebuilt in each round, because the modes before may have created
    // the one file or truncated the other.
    fs::remove(missing);
    writeFile(existing, "12345");
    if (!c.opens) {
      IgcExceptionPtr e = caught([&] { openPath(path, c.mode); });
      ASSERT_TRUE(is<IgcIoEx_OpenFailure>(e));
      EXPECT_EQ(std::string(e->description()), "Failure in opening file " + path);
      EXPECT_EQ(causeCode(e), Plat::kErrorFileNotFound);
      EXPECT_EQ(IgcFileRaw::openHandleCount(), 0);
      continue;
    }
    FilePtr f = openPath(path, c.mode);
    EXPECT_EQ(f->size(), c.size);
    EXPECT_EQ(pathFile(f)->mode(), c.modeAfter);
    EXPECT_EQ(f->isWritable(), c.modeAfter != 1);
    EXPECT_EQ(f->wasCreated(), c.mode == 4);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), static_cast<std::uintmax_t>(c.size));
  }
}

// Not a fixture test: the death test's child runs the body again and leaves
// nothing behind (the mode is refused before anything is opened).
TEST(IgcFileRawDeathTest, AnInvalidModeIsUnrecoverable) {
  // In this style the child process starts the test program anew and does not continue a copy of
  // this one, so threads of earlier tests cannot disturb it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The handler writes to the console.
  EXPECT_DEATH(
      {
        std::cout.rdbuf(std::cerr.rdbuf());
        openPath("/nonexistent/f", 5);
      },
      "Unrecoverable condition at .*IgcFileRaw_Path.cpp");
}

TEST_F(IgcFileRawTest, ReadOnlyOpensShareOneObjectAndWritersConflict) {
  std::string path = dir_.file("shared");
  writeFile(path, "abcdef");
  FilePtr a = openPath(path, IgcFileRaw::ModeRead);
  FilePtr b = openPath(path, IgcFileRaw::ModeTruncate);  // whatever mode is asked
  EXPECT_EQ(a.get(), b.get());
  // The truncating open got the object that was already open, so the content must be untouched.
  EXPECT_EQ(readFile(path), "abcdef");
  // Leaves a as the sole reference; makeWritable() below refuses a file that somebody else shares.
  b.release();

  // Another name of a different case is another file.
  std::string upper = dir_.file("SHARED");
  writeFile(upper, "x");
  FilePtr c = openPath(upper, IgcFileRaw::ModeRead);
  EXPECT_NE(a.get(), c.get());
  c.release();

  a->makeWritable();
  EXPECT_TRUE(a->isWritable());
  // Once the file is writable even a read-only open is refused, where before it would have shared
  // the object.
  IgcExceptionPtr e = caught([&] { openPath(path, IgcFileRaw::ModeRead); });
  ASSERT_TRUE(is<IgcIoEx_WriteAccess_UseConflict_ThisApplication>(e));
  EXPECT_EQ(std::string(e->description()), "File is in use by another object in this application: " + path);
}

// A file removed and written anew at the path (the same size) while the
// old one is still open and held: opening the path reads the new file, and
// the holder of the old one keeps reading the old one.
TEST_F(IgcFileRawTest, AnOpenFileReplacedAtItsPathIsNotFoundAgain) {
  std::string path = dir_.file("replaced");
  writeFile(path, "oldold");
  FilePtr a = openPath(path, IgcFileRaw::ModeRead);
  // The old file lives on through its descriptor, so the new one cannot be given the same identity
  // by the file system. The equal size makes sure that size is not what tells them apart.
  ASSERT_TRUE(fs::remove(path));
  writeFile(path, "newnew");
  FilePtr b = openPath(path, IgcFileRaw::ModeRead);
  ASSERT_NE(a.get(), b.get());
  char got[6] = {};
  b->read(got, 6, 0);
  EXPECT_EQ(std::string(got, 6), "newnew");
  a->read(got, 6, 0);
  EXPECT_EQ(std::string(got, 6), "oldold");
  // The new file is the one found from now on.
  EXPECT_EQ(openPath(path, IgcFileRaw::ModeRead).get(), b.get());
}

TEST_F(IgcFileRawTest, MakeWritableOfASharedFileConflicts) {
  std::string path = dir_.file("f");
  writeFile(path, "abc");
  FilePtr a = openPath(path, IgcFileRaw::ModeRead);
  FilePtr b = openPath(path, IgcFileRaw::ModeRead);
  // Two references to a read-only file count as two users, so neither may turn it writable. The
  // file must stay readable after the refusal.
  EXPECT_TRUE(is<IgcIoEx_WriteAccess_UseConflict_ThisApplication>(caught([&] { a->makeWritable(); })));
  EXPECT_FALSE(a->isWritable());
  b.release();
  a->makeWritable();
  // Two bytes at offset 1 turn "abc" into "aXY", which proves that the descriptor really accepts
  // writes.
  a->write("XY", 2, 1);
  EXPECT_EQ(readFile(path), "aXY");
}

TEST_F(IgcFileRawTest, MakeWritableRegainsReadAccessWhenTheWriteOpenFails) {
  // Readable by everyone, writable by nobody, the superuser included.
  const std::string path = "/proc/sys/kernel/ostype";
  FilePtr f = openPath(path, IgcFileRaw::ModeRead);
  // The switch has to give up the read descriptor and open anew. When the open for writing is
  // denied, the file must end up open for reading again, as the checks below demand.
  IgcExceptionPtr e = caught([&] { f->makeWritable(); });
  ASSERT_TRUE(is<IgcIoEx_OpenFailure>(e));
  EXPECT_EQ(causeCode(e), Plat::kErrorAccessDenied);
  EXPECT_FALSE(f->isWritable());
  EXPECT_TRUE(pathFile(f)->isOpen());
  EXPECT_EQ(readBack(f.get(), 5, 0), "Linux");
}

TEST_F(IgcFileRawTest, MakeWritableOfARunningProgramIsTheOtherApplicationsConflict) {
  // The system refuses writers to a program while it runs (ETXTBSY).
  std::string path = dir_.file("prog");
  // A private copy with full owner rights, so that the running process is the one thing that
  // stands in the way of a writer.
  fs::copy_file("/bin/sleep", path);
  fs::permissions(path, fs::perms::owner_all);
  pid_t child = 0;
  char arg0[] = "prog", arg1[] = "30";
  char* argv[] = {arg0, arg1, nullptr};
  char* envp[] = {nullptr};
  ASSERT_EQ(posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, envp), 0);
  FilePtr f = openPath(path, IgcFileRaw::ModeRead);
  IgcExceptionPtr e = caught([&] { f->makeWritable(); });
  // The child is ended and reaped before the first assertion that could leave the test, so a
  // failure does not leave it sleeping for its 30 seconds.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(is<IgcIoEx_WriteAccess_UseConflict_OtherApplication>(e));
  EXPECT_EQ(std::string(e->description()), "File already opened for writing by another application: " + path);
  // The system code sits two levels down: the conflict carries the failed open, and the failed
  // open carries the sharing violation.
  IgcExceptionPtr cause(e->causePtr());
  EXPECT_TRUE(is<IgcIoEx_OpenFailure>(cause));
  EXPECT_EQ(causeCode(cause), Plat::kErrorSharingViolation);
  // Read access is back.
  EXPECT_FALSE(f->isWritable());
  EXPECT_TRUE(pathFile(f)->isOpen());
  // Bytes 1 to 4 of an ELF program: the rest of the magic and the class byte, which is 2 for
  // 64-bit programs.
  EXPECT_EQ(readBack(f.get(), 4, 1), "ELF\x02");
}

TEST_F(IgcFileRawTest, MakeWritableLeavesTheFileClosedWhenNeitherOpenSucceeds) {
  std::string path = dir_.file("gone");
  writeFile(path, "abc");
  FilePtr f = openPath(path, IgcFileRaw::ModeRead);
  // With the name gone, the open for writing fails, and so does the attempt to get read access
  // back. This is the one outcome in these tests that leaves the file closed after a failed
  // makeWritable().
  fs::remove(path);
  IgcExceptionPtr e = caught([&] { f->makeWritable(); });
  ASSERT_TRUE(is<IgcIoEx_WriteAccess_UseConflict_DidNotRecoverReadAccess>(e));
  EXPECT_EQ(std::string(e->description()), "Did not recover read permission on file " + path);
  IgcExceptionPtr cause(e->causePtr());
  EXPECT_TRUE(is<IgcIoEx_OpenFailure>(cause));
  EXPECT_EQ(causeCode(cause), Plat::kErrorFileNotFound);
  EXPECT_FALSE(pathFile(f)->isOpen());
  EXPECT_FALSE(f->isWritable());
}

TEST_F(IgcFileRawTest, AClosedFileIsUnlistedAndReopensReadOnlyOnDemand) {
  std::string path = dir_.file("f");
  writeFile(path, "0123456789");
  FilePtr f = openPath(path, IgcFileRaw::ModeReadWrite);
  EXPECT_EQ(IgcFileRaw::openFileCount(), 1);
  f->closeHandle();
  EXPECT_EQ(IgcFileRaw::openHandleCount(), 0);
  EXPECT_EQ(IgcFileRaw::openFileCount(), 0);
  // Write access does not survive the close, although the file was opened for reading and writing.
  EXPECT_FALSE(f->isWritable());

  // Not listed: opening the path again makes a second object.
  FilePtr g = openPath(path, IgcFileRaw::ModeRead);
  EXPECT_NE(f.get(), g.get());
  g.release();

  // The read reopens the file by itself and comes back in read mode, whatever mode it had before.
  EXPECT_EQ(readBack(f.get(), 4, 3), "3456");
  EXPECT_EQ(pathFile(f)->mode(), IgcFileRaw::ModeRead);
  EXPECT_TRUE(pathFile(f)->isOpen());
  EXPECT_EQ(IgcFileRaw::openHandleCount(), 1);
}

TEST_F(IgcFileRawTest, AFileChangedWhileClosedFailsItsNextRead) {
  std::string path = dir_.file("watched");
  struct Case {
    const char* what;
    // Plain function pointers suffice because the lambdas capture nothing; the path is handed in
    // for each change.
    void (*change)(const std::string& path);
    bool modified;
  } cases[] = {
      {"untouched", [](const std::string&) {}, false},
      {"rewritten, same size", [](const std::string& p) { writeFile(p, "ABCDEFGH"); }, true},
      {"grown", [](const std::string& p) { writeFile(p, "abcdefgh+"); }, true},
      {"replaced by another file",
       [](const std::string& p) {
         writeFile(p + ".new", "abcdefgh");
         // The rename puts another file with equal size and content at the path, so comparing size
         // or bytes would not notice the change.
         fs::rename(p + ".new", p);
       },
       true},
      {"time changed only",
       [](const std::string& p) { fs::last_write_time(p, fs::last_write_time(p) - std::chrono::hours(1)); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(path, "abcdefgh");
    FilePtr f = openPath(path, IgcFileRaw::ModeReadWrite);
    f->write("abcd", 4, 0);  // our own writes are no change
    f->closeHandle();
    c.change(path);
    IgcExceptionPtr e = caught([&] { readBack(f.get(), 4, 0); });
    if (!c.modified) {
      EXPECT_FALSE(e);
      continue;
    }
    ASSERT_TRUE(is<IgcIoEx_ReadFileModifiedWhileClosed>(e));
    EXPECT_EQ(std::string(e->description()),
              "Read Only file '" + path + "' was modified while closed due to inactivity in file");
    // The reopened descriptor must not stay behind once the check has refused the file.
    EXPECT_FALSE(pathFile(f)->isOpen());
  }
}

TEST_F(IgcFileRawTest, AWriteReopensAClosedFileWithoutTheCheck) {
  std::string path = dir_.file("f");
  writeFile(path, "abcdefgh");
  FilePtr f = openPath(path, IgcFileRaw::ModeReadWrite);
  f->closeHandle();
  writeFile(path, "ABCDEFGH");
  // Write access is asked for after another writer changed the file. No exception is expected, and
  // the result "xyCDEFGH" shows the foreign bytes kept with only the first two overwritten.
  f->makeWritable();
  f->write("xy", 2, 0);
  EXPECT_EQ(readFile(path), "xyCDEFGH");
}

TEST_F(IgcFileRawTest, ReadsStopAtTheEnd) {
  std::string path = dir_.file("f");
  writeFile(path, "0123456789");
  FilePtr f = openPath(path, IgcFileRaw::ModeRead);
  // 7 + 3 = 10 ends exactly at the size and is allowed; the next read, 7 + 4 = 11, is one byte too
  // many.
  EXPECT_EQ(readBack(f.get(), 3, 7), "789");
  IgcExceptionPtr e = caught([&] { readBack(f.get(), 4, 7); });
  ASSERT_TRUE(is<IgcIoEx_Unexpected_EndOfFile>(e));
  EXPECT_EQ(std::string(e->description()), "Unexpected end of file reading file " + path);
  EXPECT_TRUE(is<IgcIoEx_ReadFailure>(caught([&] { readBack(f.get(), 1, -1); })));
}

TEST_F(IgcFileRawTest, IssueReadChecksTheSizeBeforeAnythingIsIssued) {
  std::string path = dir_.file("f");
  writeFile(path, "0123456789");
  FilePtr f = openPath(path, IgcFileRaw::ModeRead);
  struct Case {
    std::int64_t offset;
    int length;
  } cases[] = {
      {7, 4},
      {10, 1},
      {11, 0},
      {-1, 1},
      // An end past 2^63 must not wrap into range.
      {std::numeric_limits<std::int64_t>::max(), 16},
      {std::numeric_limits<std::int64_t>::max() - 5, 10},
      // Nor past 2^32.
      {(1ll << 32) + 2, 4},
  };
  for (const Case& c : cases) {
    IgcIoRequest r;
    // The payload has no buffer at all: the range must be refused before any data is touched.
    // Among the cases, offset 11 with length 0 fails although no byte is asked for, and 2^32 + 2
    // cut to 32 bits would be 2, which looks valid.
    r.setPayload(0, nullptr, c.length);
    r.setOffset(c.offset);
    IgcExceptionPtr e = caught([&] { f->issueRead(&r); });
    EXPECT_TRUE(is<IgcIoEx_Unexpected_EndOfFile>(e)) << c.offset << " + " << c.length;
    // A refused request is left as it came, with no device and state New. It lives on the stack,
    // so nothing may hold on to it after the throw.
    EXPECT_EQ(r.state(), IgcIoRequestState::New);
    EXPECT_FALSE(r.device());
  }
}

TEST_F(IgcFileRawTest, SparseFilePastFourGigabytes) {
  std::string path = dir_.file("big");
  FilePtr f = openPath(path, IgcFileRaw::ModeTruncate);
  const std::int64_t at = 5ll << 30;
  f->write("far", 3, at);
  EXPECT_EQ(f->size(), at + 3);
  EXPECT_EQ(readBack(f.get(), 3, at), "far");
  // The byte before the written text belongs to the gap and reads as zero. The expected string
  // needs its length given, as it would otherwise end at that zero.
  EXPECT_EQ(readBack(f.get(), 2, at - 1), std::string("\0f", 2));
  f->closeHandle();
  EXPECT_EQ(fs::file_size(path), static_cast<std::uintmax_t>(at + 3));
  // The file was closed, so this read reopens it; its own earlier write must not count as a
  // foreign change.
  EXPECT_EQ(readBack(f.get(), 3, at), "far");
  EXPECT_EQ(f->size(), at + 3);
  // The size at + 3 rounds up to the next multiple of 4096. As at itself is such a multiple, the
  // answer is at + 4096.
  EXPECT_EQ(pathFile(f)->appendOffset(f->size(), 4096, 0), (at + 4096) & ~4095ll);
}

TEST_F(IgcFileRawTest, SetSizeGrowsButNeverShrinks) {
  std::string path = dir_.file("f");
  FilePtr f = openPath(path, IgcFileRaw::ModeTruncate);
  f->write("abcdef", 6, 0);
  // Asking for less than the 6 bytes present is silently ignored: no exception, and neither the
  // recorded size nor the disk changes.
  f->setSize(3);
  EXPECT_EQ(f->size(), 6);
  EXPECT_EQ(fs::file_size(path), 6u);
  f->setSize(100);
  EXPECT_EQ(f->size(), 100);
  EXPECT_EQ(fs::file_size(path), 100u);
  // 6 GiB does not fit in 32 bits, so a size cut on its way to the system would show on disk.
  f->setSize(6ll << 30);
  EXPECT_EQ(fs::file_size(path), static_cast<std::uintmax_t>(6ll << 30));
}

TEST_F(IgcFileRawTest, AppendsGoToTheNextAlignedOffset) {
  // An append goes to the first place at or past the size that is start plus a multiple of
  // alignment; alignment 0 means no rounding. With alignment 4 and start 1 the places are 1, 5, 9
  // and 13, so size 9 stays at 9 and size 10 moves to 13.
  struct Case {
    std::int64_t size, alignment, start, offset;
  } cases[] = {
      {7, 0, 0, 7},
      {7, 2, 0, 8},
      {8, 2, 0, 8},
      {0, 2, 0, 0},
      {9, 4, 1, 9},
      {10, 4, 1, 13},
      {5, 8, 100, 100},  // a start past the size is the place itself
      {(1ll << 32) + 1, 2, 0, (1ll << 32) + 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IgcFileRaw_Path::appendOffset(c.size, c.alignment, c.start), c.offset)
        << c.size << " " << c.alignment << " " << c.start;
  // Rounding a size near the top of the 64-bit range up to a multiple of 2^40 has no valid answer,
  // so it must throw and not wrap to a negative offset.
  EXPECT_TRUE(is<IgcEx_Overflow>(
      caught([] { IgcFileRaw_Path::appendOffset(std::numeric_limits<std::int64_t>::max() - 1, 1ll << 40, 0); })));

  std::string path = dir_.file("f");
  FilePtr f = openPath(path, IgcFileRaw::ModeTruncate);
  // "abc" ends at 3, so the next even offset is 4 and byte 3 stays zero. "de" ends at 6, where "f"
  // follows unaligned, giving size 7.
  EXPECT_EQ(f->appendSync("abc", 3, 2, 0), 0);
  EXPECT_EQ(f->appendSync("de", 2, 2, 0), 4);
  EXPECT_EQ(f->appendSync("f", 1, 0, 0), 6);
  EXPECT_EQ(f->size(), 7);
  EXPECT_EQ(readFile(path), std::string("abc\0def", 7));
}

TEST_F(IgcFileRawTest, ShortCompletionsAreReadOrWriteFailures) {
  std::string path = dir_.file("f");
  writeFile(path, "0123456789");
  FilePtr f = openPath(path, IgcFileRaw::ModeReadWrite);
  struct Case {
    IgcIoRequestKind kind;
    int bytes;
    bool readFailure, writeFailure;
  } cases[] = {
      {IgcIoRequestKind::Read, 3, true, false},
      {IgcIoRequestKind::Write, 3, false, true},
      {IgcIoRequestKind::Write, 0, false, true},
  };
  for (const Case& c : cases) {
    // No transfer runs here: completed() is called directly with a byte count, so the request
    // needs a length and a kind but no buffer.
    IgcIoRequest r;
    r.setPayload(0, nullptr, 4);
    r.setKind(c.kind);
    IgcExceptionPtr e = caught([&] { f->completed(&r, c.bytes); });
    EXPECT_EQ(is<IgcIoEx_ReadFailure>(e), c.readFailure);
    EXPECT_EQ(is<IgcIoEx_WriteFailure>(e), c.writeFailure);
    // A short count must not mark the request as finished, or its issuer would take partial data
    // for whole.
    EXPECT_FALSE(r.isFinished());
  }
  IgcIoRequest whole;
  whole.setPayload(0, nullptr, 4);
  whole.setKind(IgcIoRequestKind::Write);
  f->completed(&whole, 4);
  EXPECT_TRUE(whole.isFinished());
}

TEST_F(IgcFileRawTest, FailedWritesAreWriteFailures) {
  // A device that is always full.
  FilePtr full = openPath("/dev/full", IgcFileRaw::ModeReadWrite);
  IgcExceptionPtr e = caught([&] { full->write("abc", 3, 0); });
  ASSERT_TRUE(is<IgcIoEx_WriteFailure>(e));
  EXPECT_EQ(std::string(e->description()), "Failure in writing to file /dev/full");
  // The cause keeps the system's reason, so callers can tell a full disk from other write
  // failures.
  EXPECT_EQ(causeCode(e), Plat::kErrorDiskFull);
  full.release();

  std::string path = dir_.file("f");
  writeFile(path, "abc");
  FilePtr ro = openPath(path, IgcFileRaw::ModeRead);
  // A file opened in read mode reports a write as a write failure, and the content on disk stays
  // as it was.
  EXPECT_TRUE(is<IgcIoEx_WriteFailure>(caught([&] { ro->write("x", 1, 0); })));
  EXPECT_EQ(readFile(path), "abc");
}

TEST_F(IgcFileRawTest, TheSimulatorFailsWritesPastItsLimit) {
  std::string path = dir_.file("f");
  FilePtr f = openPath(path, IgcFileRaw::ModeTruncate);
  f->write("abcd", 4, 0);
  // Bytes are counted only once a limit is on, so the first four do not use up any of it.
  EXPECT_EQ(IgcFileFailSimulator::bytesWritten(), 0);
  IgcFileFailSimulator::setLimit(true, 2);
  f->write("ef", 2, 4);
  // With limit 2, "ef" brings the count to 2 and passes; "g" would make it 3 and fails. The failed
  // byte is still counted, but it does not reach the disk.
  IgcExceptionPtr e = caught([&] { f->write("g", 1, 6); });
  ASSERT_TRUE(is<IgcIoEx_SimulatedWriteFailure>(e));
  EXPECT_EQ(std::string(e->description()), "Simulated write failure in file " + path);
  EXPECT_EQ(IgcFileFailSimulator::bytesWritten(), 3);
  EXPECT_EQ(readFile(path), "abcdef");

  // The limit is cleared first so that it cannot cause the failure expected of the random mode.
  // Probability 1 then fails the write and 0 lets it through.
  IgcFileFailSimulator::reset();
  IgcFileFailSimulator::setRandom(true, 1.0f);
  EXPECT_TRUE(is<IgcIoEx_SimulatedWriteFailure>(caught([&] { f->write("g", 1, 6); })));
  IgcFileFailSimulator::setRandom(true, 0.0f);
  f->write("g", 1, 6);
  EXPECT_EQ(readFile(path), "abcdefg");
}

TEST_F(IgcFileRawTest, KillMakesTheFileDead) {
  std::string path = dir_.file("f");
  writeFile(path, "abc");
  FilePtr f = openPath(path, IgcFileRaw::ModeReadWrite);
  IgcIoRequest waiting;
  f->kill();
  EXPECT_TRUE(f->isDead());
  EXPECT_EQ(IgcFileRaw::openHandleCount(), 0);
  EXPECT_EQ(IgcFileRaw::openFileCount(), 0);
  // The unary plus turns each lambda into an ordinary function pointer; without it the three would
  // have different types and could not form one list.
  for (auto op : {+[](IgcFileRaw* f) { readBack(f, 1, 0); }, +[](IgcFileRaw* f) { f->write("x", 1, 0); },
                  +[](IgcFileRaw* f) { f->setSize(10); }}) {
    // Read, write and resize must all refuse with the path in the message, and must not reopen the
    // file as they would after a mere close.
    IgcExceptionPtr e = caught([&] { op(f.get()); });
    ASSERT_TRUE(is<IgcEx_LogicError>(e));
    EXPECT_NE(std::string(e->description()).find("File is dead: " + path), std::string::npos) << e->description();
  }
  EXPECT_EQ(readFile(path), "abc");
  f->kill();  // again: nothing
}

TEST_F(IgcFileRawTest, AFileThatTookATemporarysNameSurvivesItsRelease) {
  struct Case {
    const char* what;
    bool markedToo;  // the client's delete at the last release as well
    bool closeFirst;  // the descriptor closed before the release
  } cases[] = {{"temporary", false, false}, {"temporary marked", true, false}, {"closed first", false, true}};
  for (const Case& c : cases) {
    FilePtr t = IgcFileRaw::createTemp("_itmp", 16);
    std::string name = t->path().text();
    if (c.markedToo) t->setDeleteOnClose(true);
    // Another file takes the name while the temporary is open.
    std::string other = dir_.file("other");
    writeFile(other, "someone else's");
    // The rename takes the name away from the open temporary. Deleting by path alone at the
    // release would now remove somebody else's file.
    fs::rename(other, name);
    // The descriptor's close is a second moment at which a temporary is deleted, so it must
    // respect the foreign file as well.
    if (c.closeFirst) t->closeHandle();
    t.release();
    EXPECT_EQ(readFile(name), "someone else's") << c.what;
    fs::remove(name);
  }

  // A plain file marked for deletion, its name taken while it is open.
  std::string path = dir_.file("spill");
  FilePtr s = openPath(path, IgcFileRaw::ModeTruncate);
  s->setDeleteOnClose(true);
  writeFile(dir_.file("newer"), "newer");
  fs::rename(dir_.file("newer"), path);
  s.release();
  EXPECT_EQ(readFile(path), "newer");
  // Leaving the foreign file alone is no error, so nothing may have been posted by the release.
  EXPECT_TRUE(IgcExceptionQueueEmpty());
}

TEST_F(IgcFileRawTest, ATemporaryIsOpenedOnlyAsTheFileMadeForIt) {
  TempDir tmp;
  const char* old = std::getenv("TMP");
  // Copied at once, because setenv may invalidate the pointer that getenv returned. Later old is
  // only tested for null, to choose between restoring and unsetting.
  std::string saved = old ? old : "";
  ::setenv("TMP", tmp.path().c_str(), 1);
  struct Case {
    const char* what;
    void (*change)(const std::string& name, const std::string& spare);
  } cases[] = {
      {"replaced", [](const std::string& n, const std::string& spare) { fs::rename(spare, n); }},
      {"removed", [](const std::string& n, const std::string&) { fs::remove(n); }},
      {"made a link", [](const std::string& n, const std::string& spare) {
         // An open that followed this link would reach the spare file and grow it from 5 bytes to
         // 8.
         fs::remove(n);
         fs::create_symlink(spare, n);
       }},
  };
  for (const Case& c : cases) {
    IgcSmartPointer<IgcFileSpec> spec = IgcFileSpec_Path::createTemp("_itmp");
    std::string name = spec->name();
    std::string spare = dir_.file("spare");
    writeFile(spare, "spare");
    c.change(name, spare);
    // The spec's file is already on disk, and between its making and this open the name was
    // tampered with. The open must fail and not accept whatever stands at the name now.
    IgcExceptionPtr e = caught([&] { spec->openRawCreate(8); });
    EXPECT_TRUE(is<IgcIoEx_OpenFailure>(e)) << c.what;
    EXPECT_EQ(IgcFileRaw::openHandleCount(), 0);
    std::error_code ec;
    // In the first case the spare file was moved onto the name, so it is looked for there; in the
    // others it is still at its own place.
    std::string kept = fs::exists(spare) ? spare : name;
    EXPECT_EQ(readFile(kept), "spare") << c.what;  // untouched, not grown
    fs::remove(name, ec);
    fs::remove(spare, ec);
  }
  // Untouched, the made file is the one opened.
  IgcSmartPointer<IgcFileSpec> spec = IgcFileSpec_Path::createTemp("_itmp");
  FilePtr t = spec->openRawCreate(8);
  EXPECT_EQ(t->size(), 8);
  std::string name = t->path().text();
  t.release();
  EXPECT_FALSE(fs::exists(name));
  if (old)
    ::setenv("TMP", saved.c_str(), 1);
  else
    ::unsetenv("TMP");
}

TEST_F(IgcFileRawTest, AWriteToAFileRemovedWhileOpenIsAWriteFailure) {
  std::string path = dir_.file("gone");
  FilePtr f = openPath(path, IgcFileRaw::ModeTruncate);
  f->write("kept", 4, 0);
  // The descriptor would still take data for the nameless file, so a bare system write would
  // report success. The missing name has to be noticed, and it becomes the cause of the failure.
  fs::remove(path);
  IgcExceptionPtr e = caught([&] { f->write("lost", 4, 4); });
  ASSERT_TRUE(is<IgcIoEx_WriteFailure>(e));
  EXPECT_EQ(std::string(e->description()), "Failure in writing to file " + path);
  EXPECT_EQ(causeCode(e), Plat::kErrorFileNotFound);
}

TEST_F(IgcFileRawTest, TemporaryFilesGoWithTheirLastReference) {
  TempDir tmp;
  const char* old = std::getenv("TMP");
  std::string saved = old ? old : "";
  ::setenv("TMP", tmp.path().c_str(), 1);
  // The level lets the note about the long prefix be recorded, and the cleared ring makes sure
  // that the text found later comes from this test.
  IgcLogSetLevel(1);
  IgcLogRing::clear();

  // The prefix has 10 characters and only 5 are used: the name must begin with "_itmp", hold a
  // digit and have no second underscore, which would be a trace of "_long".
  FilePtr t = IgcFileRaw::createTemp("_itmp_long", 4096);
  std::string name = t->path().text();
  EXPECT_EQ(fs::path(name).parent_path().parent_path(), tmp.path());  // in the private folder
  EXPECT_EQ(fs::path(name).filename().string().rfind("_itmp", 0), 0u);
  EXPECT_NE(fs::path(name).filename().string().find_first_of("0123456789"), std::string::npos);
  EXPECT_EQ(fs::path(name).filename().string().find('_', 1), std::string::npos);
  EXPECT_EQ(fs::status(name).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(t->wasCreated());
  EXPECT_EQ(t->size(), 4096);
  EXPECT_EQ(fs::file_size(name), 4096u);
  t->write("tile", 4, 100);
  EXPECT_EQ(readBack(t.get(), 4, 100), "tile");

  std::ostringstream log;
  IgcLogRing::dump(log);
  EXPECT_NE(log.str().find("IgcFileRaw::CreateTemp, prefix > 5 chars"), std::string::npos) << log.str();
  EXPECT_NE(log.str().find("Prefix length: 10"), std::string::npos) << log.str();
  IgcLogSetLevel(0);
  IgcLogRing::clear();

  // Marked for deletion too: the failed second deletion is dropped.
  t->setDeleteOnClose(true);
  t.release();
  EXPECT_FALSE(fs::exists(name));
  EXPECT_TRUE(IgcExceptionQueueEmpty());

  // One that cannot grow is gone again, with nothing left open.
  auto before = std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator());
  // 2^62 bytes is beyond the file sizes of common file systems, so the failure comes while the
  // file is being extended, after it was made, and there is something to clean up.
  IgcExceptionPtr grow = caught([] { IgcFileRaw::createTemp("_itmp", 1ll << 62); });
  ASSERT_TRUE(is<IgcIoEx_ExtendFailure>(grow));
  EXPECT_EQ(causeCode(grow), Plat::kErrorFileTooLarge);
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), before);
  EXPECT_EQ(IgcFileRaw::openHandleCount(), 0);
  EXPECT_TRUE(IgcExceptionQueueEmpty());

  // A temporary file goes from disk when its descriptor closes.
  FilePtr u = IgcFileRaw::createTemp("_itmp", 0);
  std::string uname = u->path().text();
  EXPECT_TRUE(fs::exists(uname));
  u->closeHandle();
  EXPECT_FALSE(fs::exists(uname));
  // Closing removed the file, so the read finds nothing to reopen and fails; an ordinary closed
  // file would have come back here.
  EXPECT_TRUE(is<IgcIoEx_ReadFailure>(caught([&] { readBack(u.get(), 1, 0); })));
  u.release();

  // A plain file marked for deletion.
  std::string path = dir_.file("spill");
  FilePtr s = openPath(path, IgcFileRaw::ModeTruncate);
  s->setDeleteOnClose(true);
  s.release();
  EXPECT_FALSE(fs::exists(path));

  if (old)
    ::setenv("TMP", saved.c_str(), 1);
  else
    ::unsetenv("TMP");
}

TEST_F(IgcFileRawTest, TheOpenHandleLimitIs500) {
  // The vector holds the references that keep the handles open. The process itself must be allowed
  // somewhat more than 500 descriptors for this test to run.
  std::vector<FilePtr> files;
  for (int i = 0; i < IgcFileRaw::kMaxOpenHandles; ++i) {
    std::string path = dir_.file("f" + std::to_string(i));
    files.push_back(openPath(path, IgcFileRaw::ModeTruncate));
  }
  EXPECT_EQ(IgcFileRaw::openHandleCount(), 500);
  EXPECT_EQ(IgcFileRaw::openFileCount(), 500);
  std::string last = dir_.file("last");
  IgcExceptionPtr e = caught([&] { openPath(last, IgcFileRaw::ModeTruncate); });
  ASSERT_TRUE(is<IgcIoEx_MaxOpenFilesExceeded>(e));
  EXPECT_EQ(std::string(e->description()), "Maximum Open Files Exceeded: '" + last + "' not opened.");
  // The limit has to be checked before the system is asked to open, since a truncating open would
  // already have made the file.
  EXPECT_FALSE(fs::exists(last));
  // No descriptor was closed to make room.
  EXPECT_EQ(IgcFileRaw::openHandleCount(), 500);
  // A closed file cannot reopen either while 500 are open.
  files[3]->closeHandle();
  FilePtr extra = openPath(last, IgcFileRaw::ModeTruncate);
  EXPECT_TRUE(is<IgcIoEx_MaxOpenFilesExceeded>(caught([&] { files[3]->write("x", 1, 0); })));
  // Even a read of 0 bytes needs an open descriptor, so it meets the limit as well.
  EXPECT_TRUE(is<IgcIoEx_MaxOpenFilesExceeded>(caught([&] { readBack(files[3].get(), 0, 0); })));
  extra.release();
  // Releasing extra brought the count down to 499, so this reopen takes the last place and the
  // count is 500 again.
  files[3]->makeWritable();
  files[3]->write("x", 1, 0);
  EXPECT_EQ(IgcFileRaw::openHandleCount(), 500);
  files.clear();
}

TEST_F(IgcFileRawTest, TheRegistryListsFilesMostRecentlyUsedFirst) {
  FilePtr a = openPath(dir_.file("a"), IgcFileRaw::ModeTruncate);
  FilePtr b = openPath(dir_.file("b"), IgcFileRaw::ModeTruncate);
  FilePtr c = openPath(dir_.file("c"), IgcFileRaw::ModeTruncate);
  auto order = [] {
    std::string s;
    // The list is walked under the registry lock, as other threads could otherwise reorder it
    // during the walk.
    IgcMutexLock lock(IgcFileRaw::registryLock());
    // Derives from the file class just to reach its list of open files; no Peek object is ever
    // made.
    struct Peek : IgcFileRaw {
      static std::string names() {
        std::string s;
        for (IgcFileRaw& f : openFiles()) s += fs::path(f.path().text()).filename().string();
        return s;
      }
    };
    return Peek::names();
  };
  // Newly opened files go to the front, so the last one opened comes first.
  EXPECT_EQ(order(), "cba");
  a->write("x", 1, 0);
  EXPECT_EQ(order(), "acb");
  // A read of no bytes still counts as a use and moves b to the front.
  readBack(b.get(), 0, 0);
  EXPECT_EQ(order(), "bac");
  a->closeHandle();
  EXPECT_EQ(order(), "bc");
}

TEST_F(IgcFileRawTest, RenameNeverReplacesAnExistingFile) {
  TempDir other("/dev/shm");
  std::string from = dir_.file("from"), taken = dir_.file("taken");
  writeFile(taken, "keep me");
  FilePtr f = openPath(from, IgcFileRaw::ModeTruncate);
  f->write("moving", 6, 0);
  // renameTo() is called with the registry locked. The lock lasts to the end of the test, so the
  // later calls on f run under it too.
  IgcMutexLock registry(IgcFileRaw::registryLock());

  IgcSmartPointer<IgcFileSpec> takenSpec = IgcFileSpec_Path::create(IgcPathName(taken.c_str()));
  IgcExceptionPtr e = caught([&] { f->renameTo(takenSpec.get()); });
  ASSERT_TRUE(is<IgcIoEx_RenameFailure>(e));
  EXPECT_EQ(std::string(e->description()), "Failure to rename file " + from + " to " + taken);
  EXPECT_EQ(causeCode(e), Plat::kErrorFileExists);
  EXPECT_EQ(readFile(taken), "keep me");
  EXPECT_EQ(readFile(from), "moving");

  for (const std::string& to : {dir_.file("to"), other.file("across")}) {
    IgcSmartPointer<IgcFileSpec> toSpec = IgcFileSpec_Path::create(IgcPathName(to.c_str()));
    // Copied before the rename to check that the old name is gone; in the second round it is the
    // place the first round moved the file to.
    std::string was = f->path().text();
    f->renameTo(toSpec.get());
    EXPECT_FALSE(fs::exists(was));
    EXPECT_EQ(readFile(to), "moving");
    EXPECT_STREQ(f->path().text(), was.c_str());  // the file's own spec keeps the old path
    // The rename does not change the file's own spec, so the caller must set the new one; later
    // reopens and messages go by it.
    f->setSpec(toSpec.get());
    // The move was ours: reading again finds no change.
    EXPECT_EQ(readBack(f.get(), 6, 0), "moving");
  }
}

// A spec of another kind.
class OtherSpec : public IgcFileSpec {
 public:
  // Fixed answers are enough: the refusal must come from the kind of the spec, not from anything
  // that it reports.
  bool sameAs(const IgcFileSpec&) const override { return false; }
  bool exists() const override { return false; }
  IgcSmartPointer<IgcFileRaw> openRaw(int) override { return {}; }
  IgcSmartPointer<IgcFileRaw> openRawCreate(std::int64_t) override { return {}; }
  const char* name() const override { return "other"; }
};

TEST_F(IgcFileRawTest, RenameToAnotherKindOfSpecIsRefused) {
  std::string path = dir_.file("f");
  FilePtr f = openPath(path, IgcFileRaw::ModeTruncate);
  IgcSmartPointer<IgcFileSpec> other(new OtherSpec);
  IgcExceptionPtr e = caught([&] { f->renameTo(other.get()); });
  ASSERT_TRUE(is<IgcIoEx_IncompatibleFileSpecs>(e));
  EXPECT_EQ(std::string(e->description()), "Attempt to rename to an incompatible file type: " + path);
  EXPECT_TRUE(fs::exists(path));
  // The conversion itself raises the same refusal when it is called directly.
  EXPECT_TRUE(is<IgcIoEx_IncompatibleFileSpecs>(caught([&] { f->asPathSpec(other.get()); })));
}

TEST_F(IgcFileRawTest, FileTimesComeFromDiskThenFollowTransfers) {
  std::string path = dir_.file("f");
  writeFile(path, "abc");
  auto past = fs::last_write_time(path) - std::chrono::hours(24);
  fs::last_write_time(path, past);
  FilePtr f = openPath(path, IgcFileRaw::ModeReadWrite);
  IgcDate access, creation, lastWrite;
  f->fileTimes(&access, &creation, &lastWrite);
  // Taken before the write, so that the times recorded by it can only be equal or later. The file
  // was set back 24 hours, and the hour allowed on either side absorbs rounding and running time.
  std::int64_t now = IgcDate().milliseconds();
  EXPECT_LT(lastWrite.milliseconds(), now - 23 * 3600 * 1000);
  EXPECT_GT(lastWrite.milliseconds(), now - 25 * 3600 * 1000);
  f->write("x", 1, 0);
  f->fileTimes(&access, &creation, &lastWrite);
  EXPECT_GE(lastWrite.milliseconds(), now);
  EXPECT_GE(access.milliseconds(), now);
}

TEST_F(IgcFileRawTest, AFailedCloseOfTheLastReleaseIsPosted) {
  std::string path = dir_.file("f");
  FilePtr f = openPath(path, IgcFileRaw::ModeTruncate);
  // Someone closes the descriptor behind the file's back.
  ASSERT_TRUE(Plat::closeFile(pathFile(f)->fd()));
  f.release();  // would end the process if the close failure escaped
  // A release has no caller that could catch the failure, so it is looked for in the queue.
  IgcExceptionPtr e = IgcPopException();
  ASSERT_TRUE(is<IgcIoEx_CloseFailure>(e));
  EXPECT_EQ(std::string(e->description()), "Failure in closing file " + path);
  EXPECT_EQ(causeCode(e), Plat::kErrorInvalidHandle);
  // The handle is counted as gone even though closing it failed; otherwise the fixture's check and
  // the limit on open files would be off from here on.
  EXPECT_EQ(IgcFileRaw::openHandleCount(), 0);
}

TEST_F(IgcFileRawTest, ConcurrentAppendsReadsAndCloses) {
  std::string path = dir_.file("f");
  FilePtr f = openPath(path, IgcFileRaw::ModeTruncate);
  constexpr int kThreads = 4, kBlocks = 200, kBlock = 64;
  // Runs body in kThreads threads, passing each its number, and returns only when they have all
  // ended.
  auto each = [&](auto body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
    for (std::thread& th : threads) th.join();
  };
  // Appends of several threads never overlap.
  each([&](int t) {
    char block[kBlock];
    // Each thread writes a letter of its own, so two appends given overlapping places would leave
    // a block with mixed letters or a file that is too short.
    std::memset(block, 'a' + t, sizeof block);
    for (int i = 0; i < kBlocks; ++i) f->appendSync(block, kBlock, 0, 0);
  });
  EXPECT_EQ(f->size(), kThreads * kBlocks * kBlock);
  std::string all = readFile(path);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kBlocks * kBlock));
  int counts[kThreads] = {};
  for (std::size_t at = 0; at < all.size(); at += kBlock) {
    // Finds the next byte that differs from the block's first one. The block at 64 is whole if
    // that byte is at 128 or later, or if there is none.
    std::size_t other = all.find_first_not_of(all[at], at);
    EXPECT_TRUE(other == std::string::npos || other >= at + kBlock) << at;
    ++counts[all[at] - 'a'];
  }
  for (int c : counts) EXPECT_EQ(c, kBlocks);

  // Reads go on while another thread keeps closing the descriptor.
  std::atomic<bool> stop{false};
  // Each close forces a later read to reopen the file. Nothing writes to it any more, so the check
  // for foreign changes must keep passing.
  std::thread closer([&] {
    while (!stop.load()) {
      f->closeHandle();
      std::this_thread::yield();
    }
  });
  // Failures are counted in an atomic, and the single expectation is made after the reader threads
  // have been joined.
  std::atomic<int> failures{0};
  each([&](int t) {
    // Each thread takes every fourth block: thread 1 reads 1, 5, 9 and so on, so the 800 blocks
    // are each read once.
    for (int i = t; i < kThreads * kBlocks; i += kThreads) {
      std::string block(kBlock, '\0');
      try {
        f->read(block.data(), kBlock, static_cast<std::int64_t>(i) * kBlock);
      } catch (IgcException* e) {
        IgcExceptionPtr drop(e);
        ++failures;
        continue;
      }
      if (block != all.substr(static_cast<std::size_t>(i) * kBlock, kBlock)) ++failures;
    }
  });
  // The closer is stopped only after the readers are done, so closes go on during the reads, and
  // it is joined before the locals it uses are destroyed.
  stop = true;
  closer.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
