/*
 * Creates the file object for a format code, ready for writing. Two formats get only the path,
 * since their libraries open it themselves. The others share one raw file, opened with truncation
 * and made writable before the format's class is built on it.
 */
#include "ImfFile/ImfFileCreate.h"

#include "IgcFf/IgcFf_Types.h"
#include "IgcIo/IgcFileRaw.h"
#include "ImfFile/ImfFileBmp.h"
#include "ImfFile/ImfFileEps.h"
#include "ImfFile/ImfFileException.h"
#include "ImfFile/ImfFileFpx.h"
#include "ImfFile/ImfFileGif.h"
#include "ImfFile/ImfFileJpeg.h"
#include "ImfFile/ImfFileLead.h"
#include "ImfFile/ImfFilePsd.h"
#include "ImfFile/ImfFileTiff.h"

IgcSmartPointer<ImfFile> ImfFileCreate(int format, const IgcBag* options, const char* path) {
  // The outside toolkit opens the path itself.
  if (format == IgcFf_Types::kFlashPix) return IgcSmartPointer<ImfFile>(new ImfFileFpx(path, options, true));
  // So does the outside multi-format library, which only writes.
  if (format == IgcFf_Types::kLead) return IgcSmartPointer<ImfFile>(new ImfFileLead(path, options));
  // This pointer lets go on return, so the new object must hold its own reference to the file.
  IgcSmartPointer<IgcFileRaw> raw = IgcFileRaw::open(IgcPathName(path), IgcFileRaw::ModeTruncate);
  if (!raw->isWritable()) {
    // The registry lock is held just for the switch to writable and is released before any format
    // class is built.
    IgcMutexLock registry(IgcFileRaw::registryLock());
    raw->makeWritable();
  }
  switch (format) {
    case IgcFf_Types::kBmp:
      return ImfFileCreateAs<ImfFileBmp>(raw.get(), options);
    case IgcFf_Types::kEps:
      return ImfFileCreateAs<ImfFileEps>(raw.get(), options);
    case IgcFf_Types::kGif:
      return ImfFileCreateAs<ImfFileGif>(raw.get(), options);
    case IgcFf_Types::kJpeg:
      return ImfFileCreateAs<ImfFileJpeg>(raw.get(), options);
    case IgcFf_Types::kPsd:
      return ImfFileCreateAs<ImfFilePsd>(raw.get(), options);
    case IgcFf_Types::kTiff:
      return ImfFileTiff::create(raw.get(), options);
    default:
      // It is thrown as a pointer, so a handler that catches by reference will not match.
      throw new ImfFileEx_UnsupportedFormat(IgcNewWhere("ImfFileCreate", __LINE__), raw->path().text());
  }
}
