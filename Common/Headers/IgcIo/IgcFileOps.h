#pragma once
// Operations on paths: delete, rename and free disk space.

#include <cstdint>

#include "IgcIo/IgcPathName.h"

// Deletes the file; IgcIoEx_DeleteFailure (cause IgcEx_System) on failure.
void IgcFileDelete(const IgcPathName& path);
// Moves the file from one path to another, also to another file system, and
// never over an existing file; IgcIoEx_RenameFailure (cause IgcEx_System) on
// failure.
void IgcFileRename(const IgcPathName& from, const IgcPathName& to);
// The free space, in KiB, available to the caller on the volume of path: of
// path itself when it is a directory, else of its parent. Saturates at
// INT32_MAX (2 TiB). IgcIoEx_EmptyFilePath for a path without text;
// IgcEx_System when the volume cannot be asked.
int IgcFileFreeSpaceKB(const IgcPathName& path);
// The KiB of a byte count in the int form of IgcFileFreeSpaceKB.
constexpr int IgcFreeSpaceKB(std::uint64_t bytes) noexcept {
  return bytes / 1024 > INT32_MAX ? INT32_MAX : static_cast<int>(bytes / 1024);
}
