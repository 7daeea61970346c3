/*
 * Reads or writes a GIF in bands of rows, through a decompressor or a compressor. The
 * constructor's create flag picks the side, and commit() ends the writing and turns the same
 * object into a reader of the file just written. The queries for properties, colour map, raw file
 * and alpha go to whichever codec is present.
 */
#include "ImfFile/ImfFileGif.h"

#include <algorithm>

#include "Igc/IgcKeys.h"

ImfFileGif::ImfFileGif(IgcFileRaw* file, const IgcBag* options, bool create) : ImfFileCheckpoints(file->path().text()) {
  IgcSmartPointer<IgcBag> copy = IgcBag::create(options);
  if (!create) {
    openForReading(file, copy.get());
    return;
  }
  compressor_ = std::make_unique<IgcFfGifCompressor>(file, copy.get());
  const IgcXY size = compressor_->dim();
  setBands(compressor_->pixelType(), size, bandRows(size, compressor_->doInterlace()));
}

ImfFileGif::~ImfFileGif() = default;

int32_t ImfFileGif::bandRows(IgcXY size, bool interlaced) const {
  // Interlaced rows are not stored from top to bottom, so the whole image is one band.
  if (interlaced) return size.y;
  const int32_t sh = ImfFileStripRows(size);
  // Even, and at least 16: a strip height of 21 gives 22, one of 5 gives 6 and then 16.
  return std::max(ImfFileRoundUp(sh, 2), 16);
}

void ImfFileGif::openForReading(IgcFileRaw* file, const IgcBag* options) {
  auto d = std::make_unique<IgcFfGifDecompressor>(file, options);
  const IgcXY size = d->dim();
  const int32_t band = bandRows(size, IgcBagValueOr<bool>(d->bag(), IgcKey_GifIsInterlaced::id(), false));
  // Must equal the band height given to setReader() below, so that one call fills one band.
  d->setRowsPerCall(band);
  const IrsPixelType type = d->pixelType();
  setReader(std::move(d), type, size, band);
}

const IgcBag* ImfFileGif::props() const {
  if (IgcFfGifDecompressor* d = reader()) return d->bag();
  return compressor_ ? compressor_->bag() : nullptr;
}

void ImfFileGif::writeTile(ImfTile& tile) {
  IgcMutexLock hold(lock());
  if (!compressor_) IgcThrowLogicError(IgcNewWhere("ImfFileGif", __LINE__), "GIF rows written to a file being read");
  compressor_->writeRows(tile.getRaster());
}

void ImfFileGif::commit() {
  IgcMutexLock hold(lock());
  if (!compressor_) return;
  IgcSmartPointer<IgcBag> bag;
  compressor_->props(bag);
  // The file and the properties are taken out first: compressor_.reset() comes before the
  // reopening, which needs both.
  IgcSmartPointer<IgcFileRaw> file = compressor_->file();
  compressor_->writeTrailer();
  compressor_.reset();
  dropReader();
  openForReading(file.get(), bag.get());
}

IrsRas ImfFileGif::colorMap() const {
  if (compressor_) return compressor_->colorMap();
  if (IgcFfGifDecompressor* d = reader()) return d->colorMap();
  return {};
}

IgcSmartPointer<IgcFileRaw> ImfFileGif::rawFile() const {
  if (compressor_) return compressor_->file();
  if (IgcFfGifDecompressor* d = reader()) return d->file();
  return {};
}

bool ImfFileGif::hasAlpha() const {
  if (compressor_) return compressor_->hasAlpha();
  if (IgcFfGifDecompressor* d = reader()) return d->hasAlpha();
  return false;
}
