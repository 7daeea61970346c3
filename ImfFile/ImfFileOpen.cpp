#include "ImfFile/ImfFileOpen.h"

#include <cmath>

#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFf_Types.h"
#include "IgcFf/IgcTiff/IgcTiff.h"
#include "ImfCore/ImfTileSettings.h"
#include "ImfFile/ImfAnchor_File.h"
#include "ImfFile/ImfFileException.h"
#include "ImfFile/ImfFileBmp.h"
#include "ImfFile/ImfFileEps.h"
#include "ImfFile/ImfFileFpx.h"
#include "ImfFile/ImfFileGif.h"
#include "ImfFile/ImfFileJpeg.h"
#include "ImfFile/ImfFilePcx.h"
#include "ImfFile/ImfFilePict.h"
#include "ImfFile/ImfFilePng.h"
#include "ImfFile/ImfFilePsd.h"
#include "ImfFile/ImfFileSct.h"
#include "ImfFile/ImfFileSave.h"
#include "ImfFile/ImfFileTiff.h"

namespace {

struct Probe {
  int code;
  bool (*detect)(IgcFileRaw* file);
  ImfFile* (*make)(IgcFileRaw* file, const IgcBag* options);
};

// A format's file class opened for reading.
template <class File>
ImfFile* opener(IgcFileRaw* file, const IgcBag* options) {
  return new File(file, options, false);
}

// In probing order. A format whose file class is not here is never opened.
const Probe kProbes[] = {
    {IgcFf_Types::kTiff, [](IgcFileRaw* f) { return IgcTiff::isTiff(f); },
     [](IgcFileRaw* f, const IgcBag* o) -> ImfFile* { return new ImfFileTiff(f, o, false); }},
    // The toolkit opens the file by its path.
    {IgcFf_Types::kFlashPix, IgcFfFpx::detect,
     [](IgcFileRaw* f, const IgcBag* o) -> ImfFile* { return new ImfFileFpx(f->path().text(), o, false); }},
    {IgcFf_Types::kGif, IgcFfGif::detect, opener<ImfFileGif>},
    {IgcFf_Types::kJpeg, IgcFfJpeg::detect, opener<ImfFileJpeg>},
    {IgcFf_Types::kEps, IgcFfEps::detect, opener<ImfFileEps>},
    {IgcFf_Types::kPsd, IgcFfPsd::detect, opener<ImfFilePsd>},
    {IgcFf_Types::kBmp, IgcFfBmp::detect, opener<ImfFileBmp>},
    {IgcFf_Types::kPict, IgcFfPict::detect, opener<ImfFilePict>},
    {IgcFf_Types::kPcx, IgcFfPcx::detect, opener<ImfFilePcx>},
    {IgcFf_Types::kScitexCt, IgcFfSct::detect, opener<ImfFileSct>},
    {IgcFf_Types::kPng, IgcFfPng::detect, opener<ImfFilePng>},
};

// Every stored level's tile area, not only the full resolution's: a reduced
// directory of one huge strip would pass otherwise.
void checkTileArea(const ImfFile& f) {
  int top = ImfFile::levelOf(f.maxStoredScale());
  if (top > 20) top = 20;
  for (int level = top; level >= -30; --level) {
    const double scale = std::ldexp(1.0, level);
    if (!f.hasLevel(scale)) continue;
    const IgcXY t = f.tileDim(scale);
    const double area = double(t.x) * double(t.y);
    if (area > double(ImfTileSettings::kMaxTileArea))
      throw new ImfFileEx_TileDimTooLarge(IgcNewWhere("ImfFileOpen", __LINE__), f.path(), area);
  }
}

}  // namespace

IgcSmartPointer<ImfFile> ImfFileOpen(IgcFileRaw* file, const IgcBag* options) {
  const IgcPathName path = file->path();
  ImfFileRemoveSaveLeftovers(path.text());
  if (file->size() == 0) throw new ImfFileEx_Empty(IgcNewWhere("ImfFileOpen", __LINE__), path.text());
  const int named = IgcBagValueOr<int>(options, IgcKey_ImageFileFormat::id(), 0);
  IgcSmartPointer<ImfFile> made;
  for (const Probe& p : kProbes) {
    if (named == 0 || named == p.code) {
      if (p.detect(file)) made = IgcSmartPointer<ImfFile>(p.make(file, options));
    }
    if (made) break;
    if (named == p.code)
      throw new ImfFileEx_NotSpecifiedFileType(IgcNewWhere("ImfFileOpen", __LINE__), path.text(),
                                               IgcFfFormatName(p.code));
  }
  if (!made) {
    // A named format without a file class of its own is still refused by name.
    if (named != 0)
      throw new ImfFileEx_NotSpecifiedFileType(IgcNewWhere("ImfFileOpen", __LINE__), path.text(),
                                               IgcFfFormatName(named));
    throw new ImfFileEx_UnsupportedFormat(IgcNewWhere("ImfFileOpen", __LINE__), path.text());
  }
  checkTileArea(*made);
  return made;
}

IgcSmartPointer<ImfImage> ImfFileOpenImage(ImfFile* file) {
  IgcSmartPointer<ImfFile> hold(file);
  IgcSmartPointer<ImfAnchor_File> anchor = IgcSmartPointer<ImfAnchor_File>(new ImfAnchor_File(file));
  if (!file->hasLevel(0.5) && !anchor->isSmall()) {
    // The temporary pyramid, made with O_EXCL in the engine's own folder
    // under TMP and gone with its last handle. Without it the reduced
    // levels are computed from full resolution each time: a failure to make
    // it is posted, and the image opens all the same.
    try {
      IgcSmartPointer<IgcFileRaw> temp = IgcFileRaw::createTemp("iTmp_", 0);
      IgcSmartPointer<IgcBag> bag = IgcBag::create();
      bag->setLocked();
      anchor->attachSecondaryFile(temp.get(), bag.get());
    } catch (IgcException* e) {
      IgcPostException(e);
    }
  }
  anchor->freeze();
  return ImfImage::create(anchor.get());
}
