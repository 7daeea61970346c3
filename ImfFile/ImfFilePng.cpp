/*
 * Reads and writes a PNG through one codec, taking the lock around row transfers and the final
 * commit.
 */
#include "ImfFile/ImfFilePng.h"

ImfFilePng::ImfFilePng(IgcFileRaw* file, const IgcBag* options, bool create) : ImfFileBands(file) {
  // The comma operator makes sure the codec is open before the size is asked for.
  const IgcXY size = create ? (codec_.openWrite(file, options), imageSize(options))
                            : (codec_.openRead(file, options), imageSize(options));
  bandRows_ = std::max(ImfFileStripRows(size), kMinBandRows);
  if (create)
    setBandTile(size);
  else
    setTile(size);
  codec_.setRowsPerCall(size.y);
}

// Ignores the requested rows: setRowsPerCall() was given the full height.
IrsRas ImfFilePng::readRows(int, int) {
  IgcMutexLock hold(lock());
  return codec_.readRows();
}

void ImfFilePng::writeTile(ImfTile& tile) {
  IgcMutexLock hold(lock());
  ImfFileBands::writeTile(tile);
}

void ImfFilePng::commit() {
  IgcMutexLock hold(lock());
  codec_.writeEnd();
}
