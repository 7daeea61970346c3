#pragma once
// Files: descriptors opened by mode, positioned reads and writes that finish
// their whole count, sizes, times, renames that never replace, deletion, free
// space, full path names and temporary files created exclusively.
//
// Every function that fails returns its failure value and leaves the error in
// the calling thread's last error (Plat::lastError, a Win32 code).

#include <cstdint>
#include <string>
#include <vector>

namespace Plat {

// Open flags; combine one access with any of the others.
enum FileOpenFlag : unsigned {
  kFileRead = 0,             // read only
  kFileReadWrite = 1u << 0,  // read and write
  kFileCreate = 1u << 1,     // create a missing file
  kFileTruncate = 1u << 2,   // cut an existing file to 0 bytes
  kFileExclusive = 1u << 3,  // with kFileCreate: fail when the name exists
  kFilePrivate = 1u << 4,    // a created file gets mode 0600 (else 0666 less the umask)
  kFileNoFollow = 1u << 5,   // fail when the last component is a symbolic link
};

// A descriptor, or -1 (last error set). Descriptors are close-on-exec.
int openFile(const char* path, unsigned flags) noexcept;
// False when the close reported an error (the descriptor is gone anyway).
bool closeFile(int fd) noexcept;

// Reads length bytes at offset, going on after short counts and interrupted
// calls. The number of bytes read (fewer than length only at the end of the
// file), or -1.
std::int64_t readFileAt(int fd, void* data, std::uint64_t length, std::int64_t offset) noexcept;
// Writes length bytes at offset the same way. The number of bytes written:
// fewer than length only on failure (last error set; a write that makes no
// progress is an I/O error).
std::int64_t writeFileAt(int fd, const void* data, std::uint64_t length, std::int64_t offset) noexcept;

// The length of an open file; -1 on failure.
std::int64_t fileSizeOf(int fd) noexcept;
// Sets the length of an open file (grows with a hole, or cuts).
bool setFileSize(int fd, std::int64_t size) noexcept;

// What the file system says of a file. Times are 100 ns units since 1601 UTC.
// There is no creation time here: changeTime is the last change of the
// file's data or attributes.
struct FileInfo {
  bool isDirectory = false;
  bool isRegular = false;
  std::int64_t size = 0;
  std::uint64_t accessTime = 0;
  std::uint64_t modifyTime = 0;
  std::uint64_t changeTime = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  std::uint64_t links = 0;  // names of the file; 0 once every one was removed
};
// Follows symbolic links.
bool fileInfo(const char* path, FileInfo* info) noexcept;
bool fileInfoOf(int fd, FileInfo* info) noexcept;
// Whether every name of an open file was removed (its data goes with its last
// descriptor); false while it has a name, and when the descriptor is not
// open. It asks the descriptor's link in /proc first (the calling thread's
// view, which threads read side by side), which leaves the file's own record
// alone: the link count of fileInfoOf reads that record, and a read of it on
// one thread slows each write of the file that runs beside it on another. The
// link count decides only when the link says that the name the file was
// opened by is gone (another may be left) or cannot be read. On the thread
// that writes, fileInfoOf is the cheaper check.
bool fileNamesRemoved(int fd) noexcept;

// Renames from to to, failing (file exists) when to exists. A move to another
// file system copies the file (its data and permission bits) and then deletes
// the original; a copy that fails removes what it wrote.
bool renameNoReplace(const char* from, const char* to) noexcept;
// Gives the file a second name, failing (file exists) when to exists; both
// names must be on one file system.
bool linkNoReplace(const char* from, const char* to) noexcept;
// Renames from to to in one step, replacing a file at to: a reader of to
// sees the old file or the new one, never neither. One file system only.
bool renameReplace(const char* from, const char* to) noexcept;
// Deletes a file (not a directory).
bool deleteFile(const char* path) noexcept;
// Deletes the name only while it still names the file of that device and
// inode (a symbolic link is never followed); a name that now names another
// file (or nothing) is left alone, false with 2 (file not found).
bool deleteFileIfSame(const char* path, std::uint64_t device, std::uint64_t inode) noexcept;

// The names in a folder ("." and ".." left out), in no set order; false when
// the folder cannot be read.
bool listFolder(const char* path, std::vector<std::string>* names) noexcept;

// The bytes available to the caller on the file system holding path.
bool freeDiskSpace(const char* path, std::uint64_t* bytes) noexcept;

// The absolute form of name: the current directory joined with a relative
// name, "." and ".." components and repeated separators collapsed; symbolic
// links are not resolved and the file need not exist. A name ending in '/'
// keeps it. False (with out untouched) for an empty name or when the current
// directory cannot be read.
bool fullPathName(const char* name, std::string* out) noexcept;

// The folder for temporary files: $TMP when it names a directory, else "/tmp".
std::string tempDirectory();
// The engine's own folder for temporary files inside parent: a fresh folder
// of mode 0700 (parent/pictavo-XXXXXX), made on first use (and again when it
// went or changed hands) and removed at exit when empty. Nobody else can add,
// replace or swap a name in it, so a temporary file's name names that file
// until the engine removes it. Empty, with the error, when it cannot be made.
std::string privateTempFolder(const std::string& parent);
// Creates a new empty file dir/<prefix><decimal number> (dir as the private
// folder inside tempDirectory when null or empty) atomically: exclusive
// create, mode 0600, never through a symbolic link; a name that exists is
// skipped for the next number. Returns the open descriptor (read and write)
// and the name, or -1.
int createTempFile(const char* dir, const char* prefix, std::string* path) noexcept;

}  // namespace Plat
