#pragma once
// Operations on paths: delete, rename and free disk space.

#include <cstdint>
#include <string>
#include <vector>

#include "IgcIo/IgcPathName.h"

// Deletes the file; IgcIoEx_DeleteFailure (cause IgcEx_System) on failure.
void IgcFileDelete(const IgcPathName& path);
// Moves the file from one path to another, also to another file system, and
// never over an existing file; IgcIoEx_RenameFailure (cause IgcEx_System) on
// failure.
void IgcFileRename(const IgcPathName& from, const IgcPathName& to);
// A second name for the file, never over an existing file (one file system);
// IgcIoEx_RenameFailure (cause IgcEx_System) on failure.
void IgcFileLink(const IgcPathName& from, const IgcPathName& to);
// Moves the file to another name of its file system in one step, replacing a
// file there; IgcIoEx_RenameFailure (cause IgcEx_System) on failure.
void IgcFileReplace(const IgcPathName& from, const IgcPathName& to);
// The bytes available to the caller on the volume of path, as
// IgcFileFreeSpaceKB finds the volume, in 64 bits.
std::uint64_t IgcFileFreeSpaceBytes(const IgcPathName& path);
// The names in a folder, in no set order; IgcEx_System when it cannot be read.
std::vector<std::string> IgcFileFolderNames(const IgcPathName& folder);
// Device and inode of the file a name gives (following links); false when
// there is none.
bool IgcFileIdentity(const IgcPathName& path, std::uint64_t* device, std::uint64_t* inode) noexcept;
// Deletes the name only while it names the file of that device and inode.
bool IgcFileDeleteIfSame(const IgcPathName& path, std::uint64_t device, std::uint64_t inode) noexcept;
// The free space, in KiB, available to the caller on the volume of path: of
// path itself when it is a directory, else of its parent. Saturates at
// INT32_MAX (2 TiB). IgcIoEx_EmptyFilePath for a path without text;
// IgcEx_System when the volume cannot be asked.
int IgcFileFreeSpaceKB(const IgcPathName& path);
// The KiB of a byte count in the int form of IgcFileFreeSpaceKB.
constexpr int IgcFreeSpaceKB(std::uint64_t bytes) noexcept {
  return bytes / 1024 > INT32_MAX ? INT32_MAX : static_cast<int>(bytes / 1024);
}
