/*
 * Writes an EPS in bands of rows and then, after commit(), reads the same file back. At each
 * moment the work goes to the reader if there is one and otherwise to the writer, and most methods
 * choose between them in that order. Writing tiles and committing take the same lock, because
 * commit() destroys the writer that writeTile() uses.
 */
#include "ImfFile/ImfFileEps.h"

#include <algorithm>
#include <cmath>

#include "Igc/IgcKeys.h"
#include "Igc/IgcPow2.h"
#include "IgcFf/IgcFfEps.h"
#include "IgcFf/IgcFfImageProps.h"
#include "ImfCore/ImfTileSettings.h"

ImfFileEps::ImfFileEps(IgcFileRaw* file, const IgcBag* options, bool create) : ImfFileCheckpoints(file->path().text()) {
  if (!create) {
    // rawFile() falls back on this pointer while there is neither a reader nor a writer.
    raw_ = IgcSmartPointer<IgcFileRaw>(file);
    openForReading(file, options);
    return;
  }
  const IgcXY size = IgcFfImageProps::dim(options);
  IgcSmartPointer<IgcBag> copy = IgcBag::create(options);
  double d = 1.0;
  if (IgcFfEps::isDcs(options) && options->find(IgcKey_EpsDownSampleScale::id()))
    d = IgcFfEps::downSampleScale(options).value();
  if (IgcFfEps::hasTiffPreview(options)) {
    double s = IgcBagValueOr<double>(options, IgcKey_EpsTiffScale::id(), 1.0);
    // The preview is no larger than the down-sampled image, then is halved until its pixel count
    // fits the threshold. Each halving quarters the count: 8000 by 6000 is 48 million pixels at
    // 1.0, 12 million at 0.5 and 3 million at 0.25.
    s = std::min(s, d);
    while (s * s * double(size.x) * double(size.y) > double(ImfTileSettings::kStripPixelThreshold)) s /= 2;
    copy->put(new IgcBagItem_double(IgcKey_EpsTiffScale::id(), s));
    // Kept so that tileDim() can recognise the preview by an exact match of scale.
    previewScale_ = s;
  }
  writer_ = std::make_unique<IgcFfEpsWriter>(file, copy.get());
  setBands(writer_->pixelType(), size, bandRows(size));
}

ImfFileEps::~ImfFileEps() {
  writer_.reset();
  dropReader();
}

int32_t ImfFileEps::bandRows(IgcXY size) {
  const int32_t sh = ImfFileStripRows(size);
  // Bands are multiples of 16 rows, so 100 becomes 112. An empty image still gets 1, which keeps
  // the band height above zero.
  return sh <= 0 ? 1 : ImfFileRoundUp(sh, 16);
}

void ImfFileEps::openForReading(IgcFileRaw* file, const IgcBag* options) {
  auto r = std::make_unique<IgcFfEpsReader>(file, options, 4096);
  const IgcXY size = r->dim();
  const int32_t band = bandRows(size);
  r->setRowsPerCall(band);
  // Read before the call below, because r is empty once it has been moved from.
  const IrsPixelType type = r->pixelType();
  setReader(std::move(r), type, size, band);
}

const IgcBag* ImfFileEps::props() const {
  if (IgcFfEpsReader* r = reader()) return r->bag();
  return writer_ ? writer_->bag() : nullptr;
}

void ImfFileEps::writeTile(ImfTile& tile) {
  const IrsRas ras = tile.getRaster();
  // Tiles at the image's edge can reach past it, so only the rows and columns inside are passed
  // on.
  const IrsRas rows(ras, ras.rect() & rectAtScale(ras.scale()));
  IgcMutexLock hold(lock());
  if (!writer_) IgcThrowLogicError(IgcNewWhere("ImfFileEps", __LINE__), "EPS rows written to a file being read");
  writer_->writeRows(rows);
}

void ImfFileEps::close() {
  if (IgcFfEpsReader* r = reader())
    r->closeFiles();
  else if (writer_)
    writer_->closeFiles();
}

void ImfFileEps::commit() {
  IgcMutexLock hold(lock());
  if (!writer_) return;
  IgcSmartPointer<IgcBag> bag;
  writer_->props(bag);
  // This reference keeps the file alive when the writer is destroyed, so that the reader can be
  // opened on it.
  IgcSmartPointer<IgcFileRaw> file = writer_->file();
  if (IgcFfEps::useSeparationNames(bag.get())) {
    IgcSmartPointer<IgcBag> named = IgcBag::create(bag.get());
    // The flag goes into a copy of the properties, which then replaces the bag given to the
    // reader.
    named->put(new IgcBagItem_bool(IgcKey_EpsUseSeparationNames::id(), true));
    bag = named;
  }
  // The writer must be gone before the file is opened for reading. Its properties and file were
  // taken above for that reason.
  writer_.reset();
  dropReader();
  previewScale_ = 0;
  openForReading(file.get(), bag.get());
}

IgcFXY ImfFileEps::dpi() const {
  if (IgcFfEpsReader* r = reader()) return r->dpi();
  return writer_ ? writer_->dpi() : IgcFXY(0.0, 0.0);
}

IgcSmartPointer<IgcFileRaw> ImfFileEps::rawFile() const {
  if (IgcFfEpsReader* r = reader()) return r->file();
  if (writer_) return writer_->file();
  return raw_;
}

bool ImfFileEps::hasLevel(double scale) const {
  if (scale == 1.0) return true;
  // Reduced levels exist only while writing; with a reader, full size is the sole level.
  return !reader() && writer_ && scale < 1.0 && writer_->hasScale(scale);
}

void ImfFileEps::renameTo(const char* path) {
  if (IgcFfEpsReader* r = reader())
    r->renameTo(IgcPathName(path));
  else if (writer_)
    writer_->renameTo(IgcPathName(path));
}

void ImfFileEps::deleteFile() {
  if (IgcFfEpsReader* r = reader())
    r->deleteFiles();
  else if (writer_)
    writer_->deleteFiles();
}

IgcXY ImfFileEps::tileDim(double scale) const {
  if (scale == 1.0) return bandTile();
  const IgcXY s = rectAtScale(scale).size();
  // The preview is one tile of full width and height, rounded up to 16 rows: 45 rows give 48.
  if (writer_ && previewScale_ > 0 && scale == previewScale_) return IgcXY(s.x, ImfFileRoundUp(s.y, 16));
  // A band of the reduced image.
  const int32_t sh = ImfFileStripRows(rectAtScale(1.0).size(), levelOf(scale));
  // The band is at least 1 row but no taller than the reduced image: 48 rows stay 48 in an image
  // of 100 and become 40 in one of 40.
  return IgcXY(s.x, std::min(std::max(ImfFileRoundUp(sh, 16), 1), s.y));
}
