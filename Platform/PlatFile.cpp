/*
 * Wraps the POSIX file calls so that a failure comes back as a plain value while its errno goes
 * through fail or captureErrno into the calling thread's last error. openRaw turns a path into a
 * descriptor, on which the positioned reads and writes work without a shared file position.
 * renameNoReplace tries a rename, then a hard link, then copyFile, which itself runs on readFileAt
 * and writeFileAt. Temporary files take their default folder from tempDirectory and
 * privateTempFolder and their number from nextTempNumber. Threads share that atomic counter and
 * the mutex-guarded list of private folders.
 */
#include "Platform/PlatFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/PlatError.h"
#include "Platform/PlatSystem.h"

namespace Plat {

namespace {

// The highest file offset; readFileAt and writeFileAt check offset plus length against it before
// any system call.
constexpr std::int64_t kMaxOffset = std::numeric_limits<std::int64_t>::max();

// Fails with err in the last error.
template <class R>
R fail(int err, R value) noexcept {
  captureErrno(err);
  return value;
}

// Adds seconds and nanoseconds as 100 ns units, dropping the remainder: 1 s and 250 ns give
// 10000002 before the epoch shift. A time before 1970 is negative here and wraps in the cast; the
// unsigned addition of the shift wraps it back.
std::uint64_t toFileTime(const timespec& t) noexcept {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(t.tv_sec) * 10000000 + t.tv_nsec / 100) +
         kEpoch1601To1970;
}

void fill(const struct stat& st, FileInfo* info) noexcept {
  info->isDirectory = S_ISDIR(st.st_mode);
  info->isRegular = S_ISREG(st.st_mode);
  info->size = static_cast<std::int64_t>(st.st_size);
  info->accessTime = toFileTime(st.st_atim);
  info->modifyTime = toFileTime(st.st_mtim);
  info->changeTime = toFileTime(st.st_ctim);
  info->inode = static_cast<std::uint64_t>(st.st_ino);
  info->device = static_cast<std::uint64_t>(st.st_dev);
  info->links = static_cast<std::uint64_t>(st.st_nlink);
}

// Retries an open that a signal interrupted and leaves errno for the caller to read. O_CLOEXEC
// goes into the same call, so no other thread can fork and exec between the open and the flag.
int openRaw(const char* path, int oflags, mode_t mode) noexcept {
  int fd;
  do {
    fd = ::open(path, oflags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Copies the regular file from into the new file to (never replacing one),
// with its permission bits and times; on failure nothing is left at to.
// Returns 0 or the errno of the failure.
int copyFile(const char* from, const char* to) noexcept {
  int in = openRaw(from, O_RDONLY, 0);
  if (in < 0) return errno;
  struct stat st;
  // A directory opens for reading without error, so the type is checked on the descriptor. A
  // source that is not a regular file gives EXDEV, which renameNoReplace then reports as a failed
  // move across file systems.
  int statErr = ::fstat(in, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EXDEV);
  if (statErr != 0) {
    ::close(in);
    return statErr;
  }
  // O_EXCL makes the open itself the test for an existing name. Until it succeeds, a file at to is
  // not ours, which is why the failure paths up to here return without unlinking it.
  int out = openRaw(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, st.st_mode & 07777);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return err;
  }
  int err = 0;
  constexpr std::size_t kChunk = 1 << 20;
  std::unique_ptr<char[]> buf(new (std::nothrow) char[kChunk]);
  if (!buf) err = ENOMEM;
  // Runs until a read returns 0: a file of 2.5 MiB takes three reads with data and a fourth that
  // ends the loop. A failed allocation has set err, so the body is not entered with a null buffer.
  for (std::int64_t at = 0; err == 0;) {
    std::int64_t n = readFileAt(in, buf.get(), kChunk, at);
    if (n < 0) {
      // EIO stands in when errno is 0, since an err of 0 would count as a finished copy.
      err = errno ? errno : EIO;
      break;
    }
    if (n == 0) break;
    if (writeFileAt(out, buf.get(), static_cast<std::uint64_t>(n), at) != n) {
      err = errno ? errno : EIO;
      break;
    }
    at += n;
  }
  // The umask may have taken bits from the creation mode, and writing may clear the set-user-ID
  // bit, so the mode is set again after the data. The times come after the last write, which would
  // otherwise renew the modification time.
  if (err == 0 && ::fchmod(out, st.st_mode & 07777) != 0) err = errno;
  if (err == 0) {
    timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);  // best effort
  }
  ::close(in);
  // Some file systems report a failed write only at close, so the copy is not done before this
  // succeeds. An earlier error is kept over the one from close.
  if (::close(out) != 0 && err == 0) err = errno;
  if (err != 0) ::unlink(to);
  return err;
}

std::atomic<std::uint32_t> gTempCounter{0};

std::uint32_t nextTempNumber() noexcept {
  std::uint32_t n = gTempCounter.load(std::memory_order_relaxed);
  if (n == 0) {
    // A random start, so that names are not guessable from one run to the next.
    std::uint32_t seed = 0;
    if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed))
      seed = static_cast<std::uint32_t>(::getpid()) * 2654435761u;
    // Keeps the start between 1 and 900000000: 0 is reserved for "not seeded yet", and over three
    // billion numbers remain before the counter wraps.
    seed = (seed % 900000000u) + 1;
    std::uint32_t expected = 0;
    // Threads that arrive together each draw a seed, but one exchange from 0 succeeds; the others
    // drop theirs and count on from the winner's.
    gTempCounter.compare_exchange_strong(expected, seed, std::memory_order_relaxed);
  }
  // The counter may wrap to 0 between the load above and this step; that 0 is skipped by taking
  // the next number.
  std::uint32_t v = gTempCounter.fetch_add(1, std::memory_order_relaxed);
  return v == 0 ? gTempCounter.fetch_add(1, std::memory_order_relaxed) : v;
}

}  // namespace

int openFile(const char* path, unsigned flags) noexcept {
  if (!path || !*path) return fail(ENOENT, -1);
  int oflags = (flags & kFileReadWrite) ? O_RDWR : O_RDONLY;
  if (flags & kFileCreate) oflags |= O_CREAT;
  if (flags & kFileTruncate) oflags |= O_TRUNC;
  if (flags & kFileExclusive) oflags |= O_EXCL;
  if (flags & kFileNoFollow) oflags |= O_NOFOLLOW;
  // The mode matters only when O_CREAT makes the file; an existing file keeps its own.
  mode_t mode = (flags & kFilePrivate) ? 0600 : 0666;
  int fd = openRaw(path, oflags, mode);
  if (fd < 0) return fail(errno, -1);
  // A directory opens read-only here; a file of the engine is never one.
  struct stat st;
  // The error is saved in err before the close, which may overwrite errno.
  int err = ::fstat(fd, &st) != 0 ? errno : (S_ISDIR(st.st_mode) ? EISDIR : 0);
  if (err != 0) {
    ::close(fd);
    return fail(err, -1);
  }
  return fd;
}

bool closeFile(int fd) noexcept {
  // The descriptor is released even when close reports an error: never retry.
  if (::close(fd) != 0 && errno != EINTR) return fail(errno, false);
  return true;
}

std::int64_t readFileAt(int fd, void* data, std::uint64_t length, std::int64_t offset) noexcept {
  // offset is tested first, so that the subtraction cannot overflow. Passing this check also keeps
  // offset + done in range throughout the loop.
  if (offset < 0 || length > static_cast<std::uint64_t>(kMaxOffset - offset)) return fail(EINVAL, std::int64_t(-1));
  char* p = static_cast<char*>(data);
  std::uint64_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, p + done, length - done, offset + static_cast<std::int64_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // An error after some bytes discards the count: the caller gets -1, though data may already
      // hold the first done bytes.
      return fail(errno, std::int64_t(-1));
    }
    if (n == 0) break;
    done += static_cast<std::uint64_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t writeFileAt(int fd, const void* data, std::uint64_t length, std::int64_t offset) noexcept {
  if (offset < 0 || length > static_cast<std::uint64_t>(kMaxOffset - offset)) return fail(EINVAL, std::int64_t(0));
  const char* p = static_cast<const char*>(data);
  std::uint64_t done = 0;
  while (done < length) {
    ssize_t n = ::pwrite(fd, p + done, length - done, offset + static_cast<std::int64_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // Unlike in readFileAt, the count survives a failure: if 4 of 10 bytes went out before the
      // disk filled up, the result is 4 with the error recorded.
      captureErrno(errno);
      break;
    }
    if (n == 0) {
      // A count of 0 sets no errno and could repeat forever, so it ends the loop as EIO.
      captureErrno(EIO);
      break;
    }
    done += static_cast<std::uint64_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t fileSizeOf(int fd) noexcept {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(errno, std::int64_t(-1));
  return static_cast<std::int64_t>(st.st_size);
}

bool setFileSize(int fd, std::int64_t size) noexcept {
  if (size < 0) return fail(EINVAL, false);
  int r;
  do {
    r = ::ftruncate(fd, size);
  } while (r != 0 && errno == EINTR);
  return r == 0 ? true : fail(errno, false);
}

bool fileInfo(const char* path, FileInfo* info) noexcept {
  if (!path || !*path) return fail(ENOENT, false);
  struct stat st;
  if (::stat(path, &st) != 0) return fail(errno, false);
  fill(st, info);
  return true;
}

bool fileInfoOf(int fd, FileInfo* info) noexcept {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(errno, false);
  fill(st, info);
  return true;
}

bool fileNamesRemoved(int fd) noexcept {
  // The path takes 21 characters, a descriptor number up to 10 digits and the terminator one,
  // which is exactly 32.
  char link[32];
  std::snprintf(link, sizeof link, "/proc/thread-self/fd/%d", fd);
  char target[4096];
  ssize_t n = ::readlink(link, target, sizeof target);
  constexpr std::string_view kGone = " (deleted)";
  // The kernel adds this suffix once the name is gone, so a text without it settles the question.
  // A file really named that way goes on to the link count, as does a text that fills the buffer,
  // since its end may be cut off.
  if (n > 0 && n < static_cast<ssize_t>(sizeof target) &&
      !std::string_view(target, static_cast<std::size_t>(n)).ends_with(kGone))
    return false;
  struct stat st;
  return ::fstat(fd, &st) == 0 && st.st_nlink == 0;
}

bool renameNoReplace(const char* from, const char* to) noexcept {
  if (!from || !*from || !to || !*to) return fail(ENOENT, false);
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  int err = errno;
  if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
    // A file system without the no-replace rename: a hard link never replaces.
    if (::link(from, to) == 0) {
      // For a moment the file has both names. If the old one cannot be removed, the new one is
      // taken back.
      if (::unlink(from) == 0) return true;
      err = errno;
      ::unlink(to);
      return fail(err, false);
    }
    err = errno;
    // No hard links here either: copy, which creates the new name exclusively.
    if (err != EXDEV && err != EPERM && err != ENOTSUP && err != EMLINK) return fail(err, false);
    // Sends a failed link down the same path as a rename across file systems: EINVAL from the
    // rename and then EPERM from the link, for example, end in copyFile.
    err = EXDEV;
  }
  if (err != EXDEV) return fail(err, false);
  err = copyFile(from, to);
  if (err != 0) return fail(err, false);
  // The original goes only after copyFile has returned 0, so its data exists under one of the
  // names throughout.
  if (::unlink(from) != 0) {
    err = errno;
    ::unlink(to);
    return fail(err, false);
  }
  return true;
}

bool linkNoReplace(const char* from, const char* to) noexcept {
  if (!from || !*from || !to || !*to) return fail(ENOENT, false);
  return ::link(from, to) == 0 ? true : fail(errno, false);
}

bool renameReplace(const char* from, const char* to) noexcept {
  if (!from || !*from || !to || !*to) return fail(ENOENT, false);
  return ::rename(from, to) == 0 ? true : fail(errno, false);
}

bool deleteFile(const char* path) noexcept {
  if (!path || !*path) return fail(ENOENT, false);
  return ::unlink(path) == 0 ? true : fail(errno, false);
}

bool deleteFileIfSame(const char* path, std::uint64_t device, std::uint64_t inode) noexcept {
  if (!path || !*path) return fail(ENOENT, false);
  struct stat st;
  // lstat describes a symbolic link itself, so a link to the expected file does not match. Both
  // numbers are compared because inode numbers repeat across devices.
  if (::lstat(path, &st) != 0) return fail(errno, false);
  if (static_cast<std::uint64_t>(st.st_dev) != device || static_cast<std::uint64_t>(st.st_ino) != inode)
    return fail(ENOENT, false);
  return ::unlink(path) == 0 ? true : fail(errno, false);
}

bool listFolder(const char* path, std::vector<std::string>* names) noexcept {
  if (!path || !*path) return fail(ENOENT, false);
  DIR* d = ::opendir(path);
  if (!d) return fail(errno, false);
  // The function is noexcept, so an exception from growing the vector must end here. Names are
  // appended to what the vector already holds, and those added before a failure stay in it.
  try {
    while (const dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      names->emplace_back(e->d_name);
    }
  } catch (...) {
    ::closedir(d);
    return fail(ENOMEM, false);
  }
  ::closedir(d);
  return true;
}

bool freeDiskSpace(const char* path, std::uint64_t* bytes) noexcept {
  if (!path || !*path) return fail(ENOENT, false);
  // f_bavail leaves out blocks reserved for privileged users and is counted in units of f_frsize.
  struct statvfs vfs;
  int r;
  do {
    r = ::statvfs(path, &vfs);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return fail(errno, false);
  *bytes = static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
  return true;
}

bool fullPathName(const char* name, std::string* out) noexcept {
  if (!name || !*name) return fail(EINVAL, false);
  try {
    std::string joined;
    if (name[0] != '/') {
      // With a null buffer, getcwd allocates one of the needed size, which has to be freed here.
      char* cwd = ::getcwd(nullptr, 0);
      if (!cwd) return fail(errno, false);
      joined = cwd;
      std::free(cwd);
      joined += '/';
    }
    joined += name;
    // The parts are views into joined, which must not change until full is built.
    std::vector<std::string_view> parts;
    std::string_view rest(joined);
    while (!rest.empty()) {
      std::size_t slash = rest.find('/');
      std::string_view part = rest.substr(0, slash);
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        // At the root there is nothing to go up from, so "/../a" becomes "/a".
        if (!parts.empty()) parts.pop_back();
        continue;
      }
      parts.push_back(part);
    }
    std::string full;
    full.reserve(joined.size());
    for (std::string_view part : parts) {
      full += '/';
      full += part;
    }
    // "/a/./b/../c/" leaves the parts a and c and ends as "/a/c/"; "/a/.." leaves none and becomes
    // "/".
    if (full.empty() || joined.back() == '/') full += '/';
    *out = std::move(full);
    return true;
  } catch (...) {
    return fail(ENOMEM, false);
  }
}

std::string tempDirectory() {
  const char* tmp = std::getenv("TMP");
  if (tmp && *tmp) {
    struct stat st;
    if (::stat(tmp, &st) == 0 && S_ISDIR(st.st_mode)) {
      std::string dir(tmp);
      while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
      return dir;
    }
  }
  return "/tmp";
}

namespace {

// The engine's own folders for temporary files, one per parent folder, made
// on first use and removed at exit when empty.
struct PrivateTempFolders {
  std::mutex lock;
  // Holds at most one entry per parent, guarded by lock.
  std::vector<std::pair<std::string, std::string>> made;  // parent, folder
};

PrivateTempFolders& privateTempFolders() {
  // Never destroyed: a thread may make a temporary file during exit.
  static PrivateTempFolders* folders = [] {
    auto* f = new PrivateTempFolders;
    // rmdir refuses a folder that still has files in it, so those stay behind at exit.
    std::atexit([] {
      PrivateTempFolders& all = privateTempFolders();
      std::lock_guard<std::mutex> hold(all.lock);
      for (const auto& entry : all.made) ::rmdir(entry.second.c_str());
    });
    return f;
  }();
  return *folders;
}

// Whether path is still a folder of this user that only this user can enter.
bool isPrivateFolder(const std::string& path) noexcept {
  // lstat keeps a symbolic link to a folder from passing as the folder.
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 07777) == 0700;
}

}  // namespace

std::string privateTempFolder(const std::string& parent) {
  PrivateTempFolders& all = privateTempFolders();
  std::lock_guard<std::mutex> hold(all.lock);
  // A recorded folder is checked again at each use, because it may have been removed or altered
  // since; if it fails, a new one takes over its entry below.
  for (const auto& entry : all.made)
    if (entry.first == parent && isPrivateFolder(entry.second)) return entry.second;
  std::string pattern = parent;
  if (pattern.empty() || pattern.back() != '/') pattern += '/';
  pattern += "pictavo-XXXXXX";
  // mkdtemp replaces the X characters in place, so pattern holds the real folder name afterwards.
  if (!::mkdtemp(pattern.data())) return fail(errno, std::string());
  ::chmod(pattern.c_str(), 0700);  // whatever the mask
  for (auto& entry : all.made)
    if (entry.first == parent) {
      entry.second = pattern;
      return pattern;
    }
  all.made.emplace_back(parent, pattern);
  return pattern;
}

int createTempFile(const char* dir, const char* prefix, std::string* path) noexcept {
  if (!prefix) prefix = "";
  // A slash in the prefix would put the file into a folder other than dir.
  if (std::strchr(prefix, '/')) return fail(EINVAL, -1);
  try {
    std::string folder = dir && *dir ? std::string(dir) : privateTempFolder(tempDirectory());
    // privateTempFolder has already recorded the error, so it is not set again.
    if (folder.empty()) return -1;
    if (folder.back() != '/') folder += '/';
    folder += prefix;
    // Bounded, so that a folder full of taken names fails instead of spinning.
    for (int attempt = 0; attempt < 100000; ++attempt) {
      std::string name = folder + std::to_string(nextTempNumber());
      int fd = openRaw(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
      if (fd >= 0) {
        *path = std::move(name);
        return fd;
      }
      // Only a taken name is worth another number; a missing folder or a denied access would fail
      // the same way each time.
      if (errno != EEXIST) return fail(errno, -1);
    }
    return fail(EEXIST, -1);
  } catch (...) {
    return fail(ENOMEM, -1);
  }
}

}  // namespace Plat
