/*
 * Reads an EPS image that is either one document or a DCS set, a composite plus one gray document
 * per ink. The constructor parses the composite, opens the plates it names and publishes size,
 * resolution, paths and flags as properties. After that, readRows delivers the image band by band,
 * merging the plates into CMYK when there is a colour plate. Plates may be separate files or sit
 * at an offset inside the composite's file, which matters again when the set is renamed, deleted
 * or closed.
 */
#include "IgcFf/IgcFfEpsReader.h"

#include <cstring>
#include <string>

#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfPhotoshopResourceWriter.h"
#include "IgcFf/IgcFfPixelFixups.h"
#include "Irs/IrsBufAccess.h"

namespace {

bool hasContour(const IgcPath& p) { return p.body()->contourCount() > 0; }

// A missing file, a directory and a failed open all give a null pointer, so the caller can try
// another name before it reports an error. Exceptions are thrown as pointers, and drop takes over
// the caught one.
IgcSmartPointer<IgcFileRaw> openForReading(const IgcPathName& path) {
  if (!path.exists() || path.isDirectory()) return {};
  try {
    return IgcFileRaw::open(path, IgcFileRaw::ModeRead);
  } catch (IgcException* e) {
    IgcExceptionPtr drop(e);
    return {};
  }
}

}  // namespace

IgcSmartPointer<IgcFileRaw> IgcFfEpsReader::openPlateFile(const IgcPathName& folder, const char* name,
                                                          const char* compositeName) {
  // The name can come from the composite's text, so it is checked before it is joined to the
  // folder.
  if (!IgcFfEpsIsPlainFileName(name)) return {};
  IgcPathName first;
  first.join(folder, name);
  IgcSmartPointer<IgcFileRaw> file = openForReading(first);
  // The composite's own name with the plate name's suffix, when both exist.
  const IgcString suffix = first.suffix(3);
  const IgcPathName composite(compositeName);
  const IgcString base = composite.baseName(3);
  if (!suffix.c_str() || !base.c_str() || !*base.c_str()) return file;
  // Finds the plates of a set whose files were renamed without updating the names inside:
  // composite car.eps and plate name old.C give car.C. That file wins if it opens, even when old.C
  // opens as well.
  const std::string second = std::string(base.c_str()) + "." + suffix.c_str();
  IgcPathName other;
  other.join(folder, second.c_str());
  IgcSmartPointer<IgcFileRaw> replaced = openForReading(other);
  return replaced ? replaced : file;
}

IgcFfEpsReader::IgcFfEpsReader(IgcFileRaw* file, const IgcBag* options, int bufferSize) {
  main_ = std::make_unique<IgcFfEpsDocument>(file, 0, bufferSize);
  setFile(file);
  bag()->setParent(main_->props().get());
  isDcs_ = main_->namesPlate();
  bag()->put(new IgcBagItem_bool(IgcKey_EpsIsDcs::id(), isDcs_));
  if (main_->creator().c_str() && *main_->creator().c_str())
    bag()->put(new IgcBagItem_IgcString(IgcKey_EpsCreator::id(), main_->creator()));
  // Size, resolution and encoding come from the first plate present in a DCS set, because the
  // composite may hold only a reduced picture.
  const IgcFfEpsDocument* sized = main_.get();
  if (isDcs_) {
    openPlates(file, options, bufferSize);
    // A set with only a black plate is a gray image of 8 bits; one colour plate is enough to make
    // it CMYK with 32.
    const bool colour = plates_[Cyan] || plates_[Magenta] || plates_[Yellow];
    setPixelType(colour ? IrsPixelType(Irs::CMYK) : IrsPixelType(Irs::BW));
    setFileDepth(colour ? 32 : 8);
    for (const auto& p : plates_)
      if (p) {
        sized = p.get();
        break;
      }
  } else {
    setPixelType(main_->pixelType());
    // The depth is per component here, so 8 bits with three components gives 24.
    setFileDepth(main_->depth() * main_->pixelType().numColorComponents());
  }
  setDpi(sized->xDpi(), sized->yDpi());
  setDim(sized->width(), sized->height());
  bag()->put(new IgcBagItem_int(IgcKey_EpsEncoding::id(), sized->encoding()));
  setFileFormat(kEps);
  const int w = sized->width(), h = sized->height();
  // The paths are stored in the composite but converted with w and h of the sized document, so in
  // a DCS set they fit the plates' pixels.
  if (hasContour(main_->clipPath()))
    bag()->put(new IgcBagItem_IgcPath(IgcKey_ImageClipPath::id(), IgcFfPhotoshopPathDenormalize(main_->clipPath(), w, h)));
  // Entry i is the key for embedded path i, so the table needs at least kEmbeddedPaths entries.
  static const int keys[] = {IgcKey_ImageEmbeddedPath1::id(), IgcKey_ImageEmbeddedPath2::id(),
                             IgcKey_ImageEmbeddedPath3::id(), IgcKey_ImageEmbeddedPath4::id(),
                             IgcKey_ImageEmbeddedPath5::id()};
  for (int i = 0; i < IgcFfEpsDocument::kEmbeddedPaths; ++i)
    if (hasContour(main_->embeddedPath(i)))
      bag()->put(new IgcBagItem_IgcPath(keys[i], IgcFfPhotoshopPathDenormalize(main_->embeddedPath(i), w, h)));
  if (main_->hasTiffPreview()) bag()->put(new IgcBagItem_bool(IgcKey_EpsHasTiffPreview::id(), true));
  finish();
}

// Works in two passes: all files are opened first, so a missing plate is reported before any plate
// is parsed.
void IgcFfEpsReader::openPlates(IgcFileRaw* file, const IgcBag* options, int bufferSize) {
  const IgcPathName compositePath = file->path();
  const IgcPathName folder = compositePath.parent();
  const char* compositeName = compositePath.fileName();
  const bool bySuffix = useSeparationNames(options);
  IgcSmartPointer<IgcFileRaw> files[PlateCount];
  for (int i = 0; i < PlateCount; ++i) {
    const char* name = main_->plateName(i);
    if (!name) continue;
    // With this option the composite's entry only tells that the plate exists. Its text may be a
    // separation name instead of a file name, so the file name is built from the composite's name
    // and the plate suffix.
    if (bySuffix) {
      const IgcString n = IgcFfEpsSetPlateSuffix(compositeName, plateSuffix(i));
      files[i] = openPlateFile(folder, n.c_str(), compositeName);
    } else if (main_->plateOffset(i) > 0 && compositePath.text() && std::strcmp(name, compositePath.text()) == 0) {
      files[i] = file;
    } else {
      files[i] = openPlateFile(folder, name, compositeName);
    }
    if (!files[i]) throw new IgcFfEpsEx_CantFindSepFile(name, IgcFfEpsHere);
  }
  const IgcFfEpsDocument* first = nullptr;
  for (int i = 0; i < PlateCount; ++i) {
    if (!files[i]) continue;
    // The offset applies only to a plate inside the composite's file; a separate file is read from
    // its start.
    const std::int64_t base = files[i].get() == file ? main_->plateOffset(i) : 0;
    plates_[i] = std::make_unique<IgcFfEpsDocument>(files[i].get(), base, bufferSize);
    const IgcFfEpsDocument& p = *plates_[i];
    IgcPathName path = files[i]->path();
    if (p.width() <= 0) throw new IgcFfEpsEx_FileCorrupt(path.text(), "Separation without image data", IgcFfEpsHere);
    // The image takes its size from the first plate, and readRows merges bands of equal area, so a
    // 100 x 50 plate beside a 100 x 49 one is refused.
    if (first && (p.width() != first->width() || p.height() != first->height()))
      throw new IgcFfEpsEx_FileCorrupt(path.text(), "Inconsistent separation sizes", IgcFfEpsHere);
    if (!first) first = &p;
  }
}

// The copy gets document objects of its own, and absent plates stay null.
IgcFfEpsReader::IgcFfEpsReader(const IgcFfEpsReader& o) : IgcFfEps(o), isDcs_(o.isDcs_) {
  main_ = std::make_unique<IgcFfEpsDocument>(*o.main_);
  for (int i = 0; i < PlateCount; ++i)
    if (o.plates_[i]) plates_[i] = std::make_unique<IgcFfEpsDocument>(*o.plates_[i]);
}

IgcFfEpsReader::~IgcFfEpsReader() = default;

// The composite and the plates must keep the same count: readRows expects equal bands from the
// plates, and rowsPerCall reports the composite's value for all.
void IgcFfEpsReader::setRowsPerCall(int n) {
  main_->setRowsPerCall(n);
  for (auto& p : plates_)
    if (p) p->setRowsPerCall(n);
}

int IgcFfEpsReader::rowsPerCall() const { return main_->rowsPerCall(); }

IrsRas IgcFfEpsReader::readRows(const IgcSmartPointer<IgcAllocator>& allocator) {
  if (!isDcs_) return main_->readBand(allocator);
  if (pixelType() != IrsPixelType(Irs::CMYK)) return plates_[Black] ? plates_[Black]->readBand(allocator) : IrsRas();
  IrsRas bands[PlateCount];
  for (int i = 0; i < PlateCount; ++i) {
    if (!plates_[i]) continue;
    bands[i] = plates_[i]->readBand();
    // One empty band ends the whole read, so no partly filled CMYK raster is returned.
    if (bands[i].isEmpty()) return IrsRas();
  }
  IgcRect rect;
  for (const IrsRas& b : bands)
    if (!b.isEmpty()) {
      rect = b.rect();
      break;
    }
  IrsRas ras;
  IrsCreateRas(ras, IrsRasSpec(Irs::CMYK, rect), false, false, allocator);
  for (int i = 0; i < PlateCount; ++i) {
    if (!bands[i].isEmpty() && bands[i].rect() == rect) {
      // Plate i becomes channel i, so the plate order must match the channel order of Irs::CMYK.
      ras.copyChannel(i, bands[i], 0);
      continue;
    }
    // No plate: no ink, 255 before the inversion.
    IrsBufWriteAccess<unsigned char> acc;
    acc.openWhole(ras);
    // With rowInc 400 and pixelInc 4, channel 1 of the pixel at x 3, y 2 is at 800 + 12 + 1 = 813.
    for (int y = 0; y < rect.y1 - rect.y0; ++y)
      for (int x = 0; x < rect.x1 - rect.x0; ++x) acc.ptr()[y * acc.rowInc() + x * acc.pixelInc() + i] = 255;
    acc.end();
  }
  // Plates store 255 minus the ink, so a stored 55 becomes 200 and the filler 255 becomes 0.
  IgcFfInvertCmyk(ras);
  return ras;
}

IgcFfEps::PlateFiles IgcFfEpsReader::separatePlates() const {
  PlateFiles out;
  // Plates inside the composite's file are left out, or that file would be handled twice by the
  // calls below.
  for (int i = 0; i < PlateCount; ++i)
    if (plates_[i] && plates_[i]->file().get() != rawFile()) out[i] = plates_[i]->file();
  return out;
}

void IgcFfEpsReader::renameTo(const IgcPathName& path) { renameSet(rawFile(), separatePlates(), path); }
void IgcFfEpsReader::deleteFiles() { deleteSet(rawFile(), separatePlates()); }
void IgcFfEpsReader::closeFiles() { closeSet(rawFile(), separatePlates()); }
