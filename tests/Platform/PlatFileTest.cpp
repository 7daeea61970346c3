/*
 * Runs the file layer on real files: path cleanup, reads and writes at an offset, opening,
 * metadata, renaming, deleting and temporary files. Most tests make a TempDir, act through Plat
 * calls and check the outcome with std::filesystem or streams, so the layer is not judged by its
 * own answers alone. Error codes are read straight after the failing call, before another call can
 * replace them. Two tests point TMP at their own folder and put it back at the end. /dev/shm must
 * be writable and serves as the second file system.
 */
#include "Platform/PlatFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Platform/PlatError.h"
#include "TestFiles.h"
#include "Platform/PlatSystem.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder under base, removed at the end of the test.
using PictavoTest::TempDir;

// The temporary stream closes at the end of the statement, so the text is in the file when this
// returns.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PlatFile, FullPathNameJoinsTheCurrentFolderAndCollapsesDots) {
  std::string cwd = fs::current_path().string();
  struct Case {
    const char* name;
    std::string full;
  } cases[] = {
      {"/a/b/c.tif", "/a/b/c.tif"},
      {"/a/./b/../c.tif", "/a/c.tif"},
      {"/a//b///c", "/a/b/c"},
      {"/a/b/", "/a/b/"},
      {"/..", "/"},
      {"/../../x", "/x"},
      {"/", "/"},
      {"/a/b/..", "/a"},
      {"x.tif", cwd + "/x.tif"},
      {"./d/../x.tif", cwd + "/x.tif"},
      {"d/", cwd + "/d/"},
  };
  // A trailing slash survives, but a trailing ".." leaves none: "/a/b/" stays as it is while
  // "/a/b/.." gives "/a". At the root, ".." has nowhere to go and is dropped.
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(Plat::fullPathName(c.name, &out)) << c.name;
    EXPECT_EQ(out, c.full) << c.name;
  }
  std::string out = "kept";
  EXPECT_FALSE(Plat::fullPathName("", &out));
  // A refused name leaves the caller's string as it was.
  EXPECT_EQ(out, "kept");
}

TEST(PlatFile, FullPathNameDoesNotResolveSymbolicLinks) {
  TempDir dir;
  fs::create_directory(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  std::string out;
  ASSERT_TRUE(Plat::fullPathName((dir.path() / "link/../x").c_str(), &out));
  EXPECT_EQ(out, (dir.path() / "x").string());
}

TEST(PlatFile, SparseWritePastFourGigabytesReadsBack) {
  TempDir dir;
  std::string path = dir.file("big");
  int fd = Plat::openFile(path.c_str(), Plat::kFileReadWrite | Plat::kFileCreate | Plat::kFileTruncate);
  ASSERT_GE(fd, 0);
  // 5 GiB does not fit in 32 bits; an offset cut to that width would land at 1 GiB. The file is
  // sparse, so the test needs little disk space.
  const std::int64_t at = 5ll << 30;
  const char text[] = "far away";
  ASSERT_EQ(Plat::writeFileAt(fd, text, sizeof text, at), static_cast<std::int64_t>(sizeof text));
  EXPECT_EQ(Plat::fileSizeOf(fd), at + static_cast<std::int64_t>(sizeof text));
  char back[sizeof text] = {};
  ASSERT_EQ(Plat::readFileAt(fd, back, sizeof back, at), static_cast<std::int64_t>(sizeof back));
  EXPECT_STREQ(back, text);
  // Reading across the end returns what is there.
  char tail[64];
  // The text takes 9 bytes with its terminating zero; starting 4 bytes in leaves 5, though 64 were
  // asked for.
  EXPECT_EQ(Plat::readFileAt(fd, tail, sizeof tail, at + 4), static_cast<std::int64_t>(sizeof text - 4));
  // The hole reads as zeros.
  char hole[16] = {1};
  // The first byte was set to 1, so a read that left the buffer alone would not pass.
  ASSERT_EQ(Plat::readFileAt(fd, hole, sizeof hole, 4ll << 30), 16);
  for (char c : hole) EXPECT_EQ(c, 0);
  EXPECT_TRUE(Plat::closeFile(fd));
}

TEST(PlatFile, OpenFlagsCreateTruncateAndExclusive) {
  TempDir dir;
  std::string path = dir.file("f");
  EXPECT_EQ(Plat::openFile(path.c_str(), Plat::kFileRead), -1);
  EXPECT_EQ(Plat::lastError(), Plat::kErrorFileNotFound);

  int fd = Plat::openFile(path.c_str(), Plat::kFileReadWrite | Plat::kFileCreate | Plat::kFileExclusive);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(Plat::writeFileAt(fd, "abc", 3, 0), 3);
  Plat::closeFile(fd);
  // The same flags that created the file now fail, because exclusive creation refuses a name in
  // use.
  EXPECT_EQ(Plat::openFile(path.c_str(), Plat::kFileReadWrite | Plat::kFileCreate | Plat::kFileExclusive), -1);
  EXPECT_EQ(Plat::lastError(), Plat::kErrorFileExists);

  // Truncation needs no create flag when the file exists; the 3 bytes written above are gone.
  fd = Plat::openFile(path.c_str(), Plat::kFileReadWrite | Plat::kFileTruncate);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Plat::fileSizeOf(fd), 0);
  // Setting the size can also lengthen a file, here from 0 to 10 bytes.
  EXPECT_TRUE(Plat::setFileSize(fd, 10));
  EXPECT_EQ(Plat::fileSizeOf(fd), 10);
  Plat::closeFile(fd);

  // A folder is not a file.
  EXPECT_EQ(Plat::openFile(dir.path().c_str(), Plat::kFileRead), -1);
  EXPECT_EQ(Plat::lastError(), Plat::kErrorAccessDenied);
}

TEST(PlatFile, FileInfoReportsKindSizeAndIdentity) {
  TempDir dir;
  std::string path = dir.file("f");
  writeText(path, "12345");
  Plat::FileInfo info;
  ASSERT_TRUE(Plat::fileInfo(path.c_str(), &info));
  EXPECT_TRUE(info.isRegular);
  EXPECT_FALSE(info.isDirectory);
  EXPECT_EQ(info.size, 5);
  EXPECT_NE(info.inode, 0u);
  // The time counts from 1601, so a file written just now must lie beyond the distance between the
  // two epochs.
  EXPECT_GT(info.modifyTime, Plat::kEpoch1601To1970);
  ASSERT_TRUE(Plat::fileInfo(dir.path().c_str(), &info));
  EXPECT_TRUE(info.isDirectory);
  EXPECT_FALSE(Plat::fileInfo(dir.file("none").c_str(), &info));
}

TEST(PlatFile, RenameNeverReplacesAnExistingFile) {
  TempDir local;
  TempDir other("/dev/shm");  // another file system: the copying road
  ASSERT_NE(fs::status(local.path()).type(), fs::file_type::not_found);
  struct Case {
    const char* what;
    std::string from, to, taken;
  } cases[] = {
      {"same file system", local.file("a"), local.file("b"), local.file("c")},
      {"across file systems", local.file("d"), other.file("e"), other.file("f")},
  };
  for (const Case& c : cases) {
    writeText(c.from, "moving");
    writeText(c.taken, "already there");
    // The refusal comes first and must leave both files whole, since the same source is then moved
    // to a free name.
    EXPECT_FALSE(Plat::renameNoReplace(c.from.c_str(), c.taken.c_str())) << c.what;
    EXPECT_EQ(Plat::lastError(), Plat::kErrorFileExists) << c.what;
    EXPECT_EQ(readText(c.taken), "already there") << c.what;
    EXPECT_EQ(readText(c.from), "moving") << c.what;

    // A rename within one file system keeps the mode by itself, while a copy has to carry it over.
    // Owner-only access makes a lost mode visible under a usual umask.
    fs::permissions(c.from, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(Plat::renameNoReplace(c.from.c_str(), c.to.c_str())) << c.what;
    EXPECT_FALSE(fs::exists(c.from)) << c.what;
    EXPECT_EQ(readText(c.to), "moving") << c.what;
    EXPECT_EQ(fs::status(c.to).permissions(), fs::perms::owner_read | fs::perms::owner_write) << c.what;
  }
  EXPECT_FALSE(Plat::renameNoReplace(local.file("none").c_str(), local.file("x").c_str()));
  EXPECT_EQ(Plat::lastError(), Plat::kErrorFileNotFound);
}

TEST(PlatFile, DeleteAndFreeSpace) {
  TempDir dir;
  std::string path = dir.file("f");
  writeText(path, "x");
  EXPECT_TRUE(Plat::deleteFile(path.c_str()));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(Plat::deleteFile(path.c_str()));
  EXPECT_EQ(Plat::lastError(), Plat::kErrorFileNotFound);

  std::uint64_t bytes = 0;
  ASSERT_TRUE(Plat::freeDiskSpace(dir.path().c_str(), &bytes));
  // Other processes write meanwhile: the two readings agree within 256 MiB.
  const std::uint64_t available = fs::space(dir.path()).available;
  // Both values are unsigned, so the smaller is taken from the larger to keep the difference from
  // wrapping.
  const std::uint64_t diff = bytes > available ? bytes - available : available - bytes;
  EXPECT_LT(diff, std::uint64_t{256} << 20) << bytes << " vs " << available;
  EXPECT_FALSE(Plat::freeDiskSpace(dir.file("none/deeper").c_str(), &bytes));
}

TEST(PlatFile, TakenTempNamesAreSkippedAndLeftUntouched) {
  TempDir dir;
  std::string first;
  int fd = Plat::createTempFile(dir.path().c_str(), "sk", &first);
  ASSERT_GE(fd, 0);
  Plat::closeFile(fd);
  // The numbers run on by one: the next two names are taken, one by a file,
  // one by a link to a name that does not exist yet.
  unsigned long n = std::stoul(fs::path(first).filename().string().substr(2));
  // Rebuilds a path from its number, the two-letter prefix having been cut off above. If the first
  // file was sk41, then sk42 is taken by a file and sk43 by a link, and the next call must give
  // sk44.
  auto nameOf = [&](unsigned long k) { return dir.file(("sk" + std::to_string(k)).c_str()); };
  writeText(nameOf(n + 1), "taken");
  fs::create_symlink(dir.file("target"), nameOf(n + 2));
  std::string next;
  fd = Plat::createTempFile(dir.path().c_str(), "sk", &next);
  ASSERT_GE(fd, 0);
  Plat::closeFile(fd);
  EXPECT_EQ(next, nameOf(n + 3));
  std::ifstream in(nameOf(n + 1));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "taken");
  EXPECT_EQ(fs::file_size(nameOf(n + 1)), 5u);
  EXPECT_TRUE(fs::is_symlink(nameOf(n + 2)));
  // Creating a file through the dangling link would have made its target; its absence shows that
  // the link was not followed.
  EXPECT_FALSE(fs::exists(dir.file("target")));
}

// The temporary files' names were checked and then removed in $TMP itself,
// where another user's program could put another file under a name between
// the two (a release then deleted that file). They now live in a folder of
// the engine's own that only its user can enter: one fresh folder a process,
// made again when it goes, and removed at exit when empty.
TEST(PlatFile, TempFilesLiveInAPrivateFolderOfTheirOwn) {
  TempDir dir;
  const char* old = std::getenv("TMP");
  // A later setenv may invalidate the pointer from getenv, so the value is copied; afterwards the
  // pointer only tells whether TMP was set.
  std::string saved = old ? old : "";
  ::setenv("TMP", dir.path().c_str(), 1);
  fs::permissions(dir.path(), fs::perms::all);  // a folder everybody may write in
  std::string a, b;
  int fa = Plat::createTempFile(nullptr, "_itmp", &a);
  int fb = Plat::createTempFile(nullptr, "_itmp", &b);
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  Plat::closeFile(fa);
  Plat::closeFile(fb);
  const fs::path folder = fs::path(a).parent_path();
  EXPECT_EQ(fs::path(b).parent_path(), folder);
  EXPECT_EQ(folder.parent_path(), dir.path());
  EXPECT_EQ(folder.filename().string().rfind("pictavo-", 0), 0u) << folder;
  struct stat st;
  // lstat does not follow links, so a symbolic link to a folder would fail the next check.
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask also covers the setuid, setgid and sticky bits: the mode must be exactly 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  // Asking for the folder by its base returns the one already in use instead of making another.
  EXPECT_EQ(Plat::privateTempFolder(dir.path().string()), folder.string());
  // A folder that went, or that is no longer private, is replaced by a fresh one.
  fs::remove_all(folder);
  std::string c;
  int fc = Plat::createTempFile(nullptr, "_itmp", &c);
  ASSERT_GE(fc, 0);
  Plat::closeFile(fc);
  const fs::path again = fs::path(c).parent_path();
  EXPECT_EQ(again.parent_path(), dir.path());
  // This folder still exists but is now open to everybody, so the next temporary file has to go
  // elsewhere.
  fs::permissions(again, fs::perms::all);
  std::string d;
  int fd = Plat::createTempFile(nullptr, "_itmp", &d);
  ASSERT_GE(fd, 0);
  Plat::closeFile(fd);
  EXPECT_NE(fs::path(d).parent_path(), again);
  ASSERT_EQ(::lstat(fs::path(d).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  if (old)
    ::setenv("TMP", saved.c_str(), 1);
  else
    ::unsetenv("TMP");
}

TEST(PlatFile, DeleteIfSameLeavesAFileThatTookTheName) {
  TempDir dir;
  std::string a = dir.file("a");
  writeText(a, "first");
  Plat::FileInfo info;
  ASSERT_TRUE(Plat::fileInfo(a.c_str(), &info));
  EXPECT_EQ(info.links, 1u);
  // The second file is made while the first still exists, so the two cannot share an inode number.
  writeText(dir.file("b"), "second");
  fs::rename(dir.file("b"), a);
  EXPECT_FALSE(Plat::deleteFileIfSame(a.c_str(), info.device, info.inode));
  // Another file holding the name counts as not found, because the file that was meant is no
  // longer there.
  EXPECT_EQ(Plat::lastError(), Plat::kErrorFileNotFound);
  EXPECT_TRUE(fs::exists(a));
  ASSERT_TRUE(Plat::fileInfo(a.c_str(), &info));
  // A link to the file is not the file.
  fs::create_symlink(a, dir.file("link"));
  // The identity passed is that of the link's target, so the call would delete the link if it
  // compared after following it.
  EXPECT_FALSE(Plat::deleteFileIfSame(dir.file("link").c_str(), info.device, info.inode));
  EXPECT_TRUE(fs::is_symlink(dir.file("link")));
  EXPECT_TRUE(Plat::deleteFileIfSame(a.c_str(), info.device, info.inode));
  EXPECT_FALSE(fs::exists(a));
}

TEST(PlatFile, NamesRemovedOnlyOnceTheFileHasNoNameLeft) {
  struct Case {
    const char* name;
    // Runs while the file is open, and may use the second file as a replacement or free its name
    // for a move or a link.
    void (*change)(const std::string& path, const std::string& other);
    bool removed;
  } cases[] = {
      {"f", [](const std::string&, const std::string&) {}, false},
      {"f", [](const std::string& p, const std::string&) { fs::remove(p); }, true},
      {"f", [](const std::string& p, const std::string& o) { fs::rename(o, p); }, true},  // replaced
      {"f", [](const std::string& p, const std::string& o) {
         fs::remove(o);
         fs::rename(p, o);
       },
       false},  // moved
      {"f", [](const std::string& p, const std::string& o) {
         // The name must be free first, since creating a hard link fails on an existing one.
         fs::remove(o);
         fs::create_hard_link(p, o);
         fs::remove(p);
       },
       false},  // the name it was opened by went, another is left
      {"f", [](const std::string& p, const std::string& o) {
         fs::remove(o);
         fs::create_hard_link(p, o);
         fs::remove(p);
         fs::remove(o);
       },
       true},
      {"f (deleted)", [](const std::string&, const std::string&) {}, false},
      {"f (deleted)", [](const std::string& p, const std::string&) { fs::remove(p); }, true},
  };
  // Linux adds " (deleted)" to the /proc/self/fd entry of a removed file. The last two rows use a
  // name that really ends that way, so the answer must depend on the file and not on such text. In
  // the third row the path still exists, but it names the replacement, so the opened file counts
  // as removed.
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir.file(c.name), other = dir.file("other");
    writeText(path, "data");
    writeText(other, "other");
    int fd = Plat::openFile(path.c_str(), Plat::kFileReadWrite);
    ASSERT_GE(fd, 0);
    c.change(path, other);
    EXPECT_EQ(Plat::fileNamesRemoved(fd), c.removed) << c.name << ", case " << (&c - cases);
    Plat::closeFile(fd);
  }
  // An invalid descriptor gives false, so a failed query is not taken for a removal.
  EXPECT_FALSE(Plat::fileNamesRemoved(-1));
}

TEST(PlatFile, TempFilesAreCreatedExclusivelyInTmp) {
  TempDir dir;
  const char* old = std::getenv("TMP");
  std::string saved = old ? old : "";
  ::setenv("TMP", dir.path().c_str(), 1);
  EXPECT_EQ(Plat::tempDirectory(), dir.path().string());

  std::string a, b;
  int fa = Plat::createTempFile(nullptr, "_itmp", &a);
  int fb = Plat::createTempFile(nullptr, "_itmp", &b);
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  EXPECT_NE(a, b);
  for (const std::string& name : {a, b}) {
    fs::path p(name);
    // Two levels up, because the private folder lies between the file and TMP.
    EXPECT_EQ(p.parent_path().parent_path(), dir.path());
    std::string file = p.filename().string();
    ASSERT_EQ(file.rfind("_itmp", 0), 0u) << file;
    EXPECT_GT(file.size(), 5u);
    // The prefix is 5 characters long; at least one digit follows it, and nothing but digits.
    EXPECT_EQ(file.find_first_not_of("0123456789", 5), std::string::npos) << file;
    EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::file_size(p), 0u);
  }
  Plat::closeFile(fa);
  Plat::closeFile(fb);

  // A named folder comes first; a prefix may not leave it.
  std::string c;
  int fc = Plat::createTempFile("/dev/shm", "iTmp_", &c);
  ASSERT_GE(fc, 0);
  EXPECT_EQ(fs::path(c).parent_path(), fs::path("/dev/shm"));
  Plat::closeFile(fc);
  // This file lies outside the TempDir, so the test deletes it itself.
  fs::remove(c);
  EXPECT_EQ(Plat::createTempFile(nullptr, "../x", &c), -1);

  ::setenv("TMP", dir.file("missing").c_str(), 1);
  // A TMP that names a missing folder is treated like an unset one.
  EXPECT_EQ(Plat::tempDirectory(), "/tmp");
  ::unsetenv("TMP");
  EXPECT_EQ(Plat::tempDirectory(), "/tmp");
  if (old) ::setenv("TMP", saved.c_str(), 1);
}

}  // namespace
