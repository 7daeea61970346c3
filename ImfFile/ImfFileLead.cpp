/*
 * Passes the tiles of an image file to and from an IgcFfLead codec, which the constructor creates
 * at the given path.
 */
#include "ImfFile/ImfFileLead.h"

#include <algorithm>

#include "IgcFf/IgcFfImageProps.h"
#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTileAddr.h"
#include "ImfFile/ImfFileGeometry.h"

ImfFileLead::ImfFileLead(const char* path, const IgcBag* options)
    : ImfFile(path), codec_(std::make_unique<IgcFfLead>()) {
  codec_->create(path, options);
  const IgcXY size = IgcFfImageProps::dim(options);
  tile_ = IgcXY(size.x, std::min(bandRows(size), size.y));
}

int32_t ImfFileLead::bandRows(IgcXY size) {
  int32_t band = 16;
  // Doubles from 16 while the result still fits the suggested strip height: 100 gives 64, and
  // anything below 32 stays at 16.
  for (const int32_t sh = ImfFileStripRows(size); band <= sh / 2;) band *= 2;
  return band;
}

ImfFileLead::~ImfFileLead() = default;

IgcRect ImfFileLead::rectAtScale(double scale) const { return ImfFileScaledRect(codec_->dim(), scale); }

void ImfFileLead::checkSaveOntoExisting() const { ImfFileRefuseSaveOntoExisting(formatCode()); }

int ImfFileLead::readTile(ImfTile& tile) {
  IrsRas r = codec_->readRows();
  if (r.buffer()) tile.setRas(r);
  return 0;
}

void ImfFileLead::writeTile(ImfTile& tile) {
  const IrsRas r = tile.getRaster();
  // The bottom tile's grid rectangle can pass the image edge, so it is clipped.
  codec_->writeRows(IrsRasConst(r, tile.addr().gridRect() & rectAtScale(1.0)));
}
