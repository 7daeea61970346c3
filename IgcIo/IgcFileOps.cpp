#include "IgcIo/IgcFileOps.h"

#include <cstdint>

#include "Igc/IgcException.h"
#include "Igc/IgcSysErrno.h"
#include "IgcIo/IgcIoException.h"
#include "Platform/PlatFile.h"

void IgcFileDelete(const IgcPathName& path) {
  if (!Plat::deleteFile(path.text()))
    throw new IgcIoEx_DeleteFailure(path.text(), IgcHere, new IgcEx_System(IgcSysErrno::last(), IgcHere));
}

void IgcFileRename(const IgcPathName& from, const IgcPathName& to) {
  if (!Plat::renameNoReplace(from.text(), to.text()))
    throw new IgcIoEx_RenameFailure(from.text(), to.text(), IgcHere, new IgcEx_System(IgcSysErrno::last(), IgcHere));
}

int IgcFileFreeSpaceKB(const IgcPathName& path) {
  if (path.isEmpty()) throw new IgcIoEx_EmptyFilePath(IgcHere);
  IgcPathName volume = path.isDirectory() ? path : path.parent();
  std::uint64_t bytes = 0;
  if (!Plat::freeDiskSpace(volume.text(), &bytes)) throw new IgcEx_System(IgcSysErrno::last(), IgcHere);
  return IgcFreeSpaceKB(bytes);
}
