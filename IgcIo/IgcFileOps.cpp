/*
 * Wraps the platform's path-based file calls and turns their failures into exceptions. Delete,
 * rename, link and replace throw an I/O exception with the system error as its cause; the
 * free-space and folder calls throw the system error itself. The two identity functions are
 * noexcept and report failure by returning false.
 */
#include "IgcIo/IgcFileOps.h"

#include <cstdint>

#include "Igc/IgcException.h"
#include "Igc/IgcSysErrno.h"
#include "IgcIo/IgcIoException.h"
#include "Platform/PlatFile.h"

void IgcFileDelete(const IgcPathName& path) {
  // The system error is read while the exception is built, so no other system call may come
  // between the failure and the throw.
  if (!Plat::deleteFile(path.text()))
    throw new IgcIoEx_DeleteFailure(path.text(), IgcHere, new IgcEx_System(IgcSysErrno::last(), IgcHere));
}

void IgcFileRename(const IgcPathName& from, const IgcPathName& to) {
  if (!Plat::renameNoReplace(from.text(), to.text()))
    throw new IgcIoEx_RenameFailure(from.text(), to.text(), IgcHere, new IgcEx_System(IgcSysErrno::last(), IgcHere));
}

void IgcFileLink(const IgcPathName& from, const IgcPathName& to) {
  // A failed link is raised as a rename failure, so handlers cannot tell the two apart by type.
  if (!Plat::linkNoReplace(from.text(), to.text()))
    throw new IgcIoEx_RenameFailure(from.text(), to.text(), IgcHere, new IgcEx_System(IgcSysErrno::last(), IgcHere));
}

void IgcFileReplace(const IgcPathName& from, const IgcPathName& to) {
  if (!Plat::renameReplace(from.text(), to.text()))
    throw new IgcIoEx_RenameFailure(from.text(), to.text(), IgcHere, new IgcEx_System(IgcSysErrno::last(), IgcHere));
}

std::uint64_t IgcFileFreeSpaceBytes(const IgcPathName& path) {
  if (path.isEmpty()) throw new IgcIoEx_EmptyFilePath(IgcHere);
  // A path that is not a directory, such as a file still to be created, is measured through its
  // parent.
  IgcPathName volume = path.isDirectory() ? path : path.parent();
  std::uint64_t bytes = 0;
  if (!Plat::freeDiskSpace(volume.text(), &bytes)) throw new IgcEx_System(IgcSysErrno::last(), IgcHere);
  return bytes;
}

int IgcFileFreeSpaceKB(const IgcPathName& path) { return IgcFreeSpaceKB(IgcFileFreeSpaceBytes(path)); }

std::vector<std::string> IgcFileFolderNames(const IgcPathName& folder) {
  std::vector<std::string> names;
  if (!Plat::listFolder(folder.text(), &names)) throw new IgcEx_System(IgcSysErrno::last(), IgcHere);
  return names;
}

bool IgcFileIdentity(const IgcPathName& path, std::uint64_t* device, std::uint64_t* inode) noexcept {
  Plat::FileInfo info;
  // On failure both outputs keep their old values.
  if (!Plat::fileInfo(path.text(), &info)) return false;
  *device = info.device;
  *inode = info.inode;
  return true;
}

// Takes the pair IgcFileIdentity gave earlier, so a different file now under that name is left
// alone.
bool IgcFileDeleteIfSame(const IgcPathName& path, std::uint64_t device, std::uint64_t inode) noexcept {
  return Plat::deleteFileIfSame(path.text(), device, inode);
}
