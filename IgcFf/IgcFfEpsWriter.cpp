/*
 * Writes an image as one EPS document or as a DCS set of a composite and gray plate files. The
 * constructor settles properties and file names, creates the composite writer with the plate names
 * in it, then opens the plate files. From then on writeRows routes each raster by its scale: in a
 * DCS set full-size rows go to the plates and reduced rows to the composite, while a single
 * document receives everything.
 */
#include "IgcFf/IgcFfEpsWriter.h"

#include <cmath>

#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfPixelFixups.h"

IgcFfEpsWriter::IgcFfEpsWriter(IgcFileRaw* file, const IgcBag* options) {
  setFile(file);
  isDcs_ = IgcFfEps::isDcs(options);
  hasTiffPreview_ = IgcFfEps::hasTiffPreview(options);
  IrsPixelType type = IgcFfImageProps::pixelType(options);
  mapSavePixelType(type);
  const IgcXY size = IgcFfImageProps::dim(options);
  const IgcFXY dpi = IgcFfImageProps::dpi(options);

  // This is still the caller's bag with const cast away, so nothing may be put into it; the
  // changes below go into a new bag.
  IgcSmartPointer<IgcBag> compositeProps(const_cast<IgcBag*>(options));
  if (isDcs_) {
    downSampleScale_ = IgcFfEps::downSampleScale(options);
    const int e = downSampleScale_.exponent();
    if (e < 0) {
      // Exponent -2 gives f = 0.25, so 1001 x 600 pixels at 300 dpi become 251 x 150 at 75 dpi.
      // Rounding up keeps the partial last column and never yields 0 for a non-empty image.
      const double f = std::ldexp(1.0, e);
      compositeProps = IgcBag::create(options);
      compositeProps->put(new IgcBagItem_IgcFXY(IgcKey_ImageDpi::id(), IgcFXY(dpi.x * f, dpi.y * f)));
      compositeProps->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(static_cast<int>(std::ceil(size.x * f)),
                                                                             static_cast<int>(std::ceil(size.y * f)))));
      compositeProps->put(new IgcBagItem_int(IgcKey_ImageFileFormat::id(), kEps));
      compositeProps->setLocked();
    }
  }
  if (hasTiffPreview_) tiffScale_ = IgcFfEps::tiffScale(options);
  setPixelType(type);
  setDim(size.x, size.y);
  setDpi(dpi.x, dpi.y);
  setFileFormat(kEps);

  // The plate files are in the composite's folder, named by its name.
  const IgcPathName path = file->path();
  const IgcPathName folder = path.parent();
  IgcPathName platePaths[PlateCount];
  IgcString names[PlateCount];
  if (isDcs_) {
    const bool bySeparation = useSeparationNames(options);
    for (int i = 0; i < PlateCount; ++i) {
      // A gray set has a black plate only; the other paths stay empty, and the loop that opens the
      // files skips them.
      if (i != Black && type != IrsPixelType(Irs::CMYK)) continue;
      const IgcString name = IgcFfEpsSetPlateSuffix(path.fileName(), plateSuffix(i));
      platePaths[i].join(folder, name.c_str());
      // The option changes only the name written into the composite. The file on disk gets the
      // suffix name either way, which is where the reader looks when the same option is set.
      names[i] = bySeparation ? separationName(options, i) : IgcString(platePaths[i].fileName());
    }
  }
  composite_ = std::make_unique<IgcFfEpsDocumentWriter>(file, compositeProps.get(), isDcs_, false, names);
  if (isDcs_) {
    // Plates take the caller's options, but each is a gray document without a TIFF preview,
    // whatever the composite has.
    IgcSmartPointer<IgcBag> plateProps = IgcBag::create(options);
    plateProps->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), IrsPixelType(Irs::BW)));
    plateProps->put(new IgcBagItem_bool(IgcKey_EpsHasTiffPreview::id(), false));
    plateProps->put(new IgcBagItem_double(IgcKey_EpsTiffScale::id(), 2.0));
    plateProps->setLocked();
    for (int i = 0; i < PlateCount; ++i) {
      if (platePaths[i].isEmpty()) continue;
      // An existing plate file of that name loses its content here.
      IgcSmartPointer<IgcFileRaw> pf = IgcFileRaw::open(platePaths[i], IgcFileRaw::ModeTruncate);
      plates_[i] = std::make_unique<IgcFfEpsDocumentWriter>(pf.get(), plateProps.get(), false, true);
    }
    // This describes the whole set, four plates of 8 bits, not a single plate file.
    setFileDepth(type == IrsPixelType(Irs::CMYK) ? 32 : 8);
  } else {
    setFileDepth(8 * type.numColorComponents());
  }
  finish();
}

// Sets the order explicitly: the composite writer is destroyed before the plate writers.
IgcFfEpsWriter::~IgcFfEpsWriter() {
  composite_.reset();
  for (auto& p : plates_) p.reset();
}

// Scales are compared exactly, without a tolerance, so callers must pass the very value that was
// configured.
bool IgcFfEpsWriter::hasScale(double scale) const {
  if (scale == 1) return true;
  if (scale < 1) return scale == downSampleScale_.value() || scale == tiffScale_;
  return false;
}

void IgcFfEpsWriter::writeRows(const IrsRasConst& ras) {
  if (ras.isEmpty()) return;
  const double scale = ras.scale();
  // A DCS composite takes full-size rows only if one of its own scales is 1; those rows then go on
  // to the plates as well.
  if (!isDcs_ || scale == downSampleScale_.value() || scale == tiffScale_) composite_->writeRaster(ras);
  if (!isDcs_ || scale != 1) return;
  if (pixelType() == IrsPixelType(Irs::CMYK)) {
    // Plates hold 255 minus the ink: one gray view per channel of the inverted copy.
    IrsRas copy = IrsRas(ras).duplicate(Irs::CMYK);
    IgcFfInvertCmyk(copy);
    for (int i = 0; i < PlateCount; ++i) {
      IrsRas gray = IrsCreateRas(IrsRasSpec(Irs::BW, ras.rect()), false);
      gray.copyChannel(0, copy, i);
      // No null check is needed, since the constructor creates all four plates for CMYK.
      plates_[i]->writeRaster(gray);
    }
  } else if (plates_[Black]) {
    plates_[Black]->writeRaster(ras);
  }
}

void IgcFfEpsWriter::setRowsPerCall(int n) {
  composite_->setRowsPerCall(n);
  for (auto& p : plates_)
    if (p) p->setRowsPerCall(n);
}

int IgcFfEpsWriter::rowsPerCall() const { return composite_->rowsPerCall(); }

// Each plate written here has a file of its own, so unlike in the reader none has to be left out.
IgcFfEps::PlateFiles IgcFfEpsWriter::plateFiles() const {
  PlateFiles out;
  for (int i = 0; i < PlateCount; ++i)
    if (plates_[i]) out[i] = plates_[i]->file();
  return out;
}

void IgcFfEpsWriter::renameTo(const IgcPathName& path) { renameSet(rawFile(), plateFiles(), path); }
void IgcFfEpsWriter::deleteFiles() { deleteSet(rawFile(), plateFiles()); }
void IgcFfEpsWriter::closeFiles() { closeSet(rawFile(), plateFiles()); }
