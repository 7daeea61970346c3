// The save exports: Save writes the view's image back into its own file in
// its own format; SaveAs into a file of one of fourteen formats and five
// colour modes. Both wait for the save to end.
//
// Nothing at the target path changes until the new file is complete: it is
// written beside the path and takes its name in one step; when the target
// is the file the image was opened from, that file is read under a second
// name meanwhile. A format or colour mode SaveAs does not take touches
// nothing, and a save that fails after it started is reported as failed.

#include <cmath>
#include <cstdint>
#include <string>

#include "Igc/IgcBag.h"
#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcKeys.h"
#include "Igc/IgcPath.h"
#include "IgcFf/IgcFfImageProps.h"
#include "IgcFf/IgcFfBmp.h"
#include "IgcFf/IgcFfEps.h"
#include "IgcFf/IgcFfGif.h"
#include "IgcFf/IgcFfJpegCompressor.h"
#include "IgcFf/IgcFfPcx.h"
#include "IgcFf/IgcFfPict.h"
#include "IgcFf/IgcFfPng.h"
#include "IgcFf/IgcFfSct.h"
#include "IgcFf/IgcFfTiff.h"
#include "IgcWork/IgcWaiter.h"
#include "IgcIo/IgcFileOps.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcIoException.h"
#include "ImfFile/ImfAnchor_File.h"
#include "api/TwReadRasters.h"
#include "ImfCore/ImfImageNotifySuspend.h"
#include "ImfCore/ImfRasRequest.h"
#include "ImfCore/ImfRasSupplier.h"
#include "ImfFile/ImfFileBmp.h"
#include "ImfFile/ImfFileEps.h"
#include "ImfFile/ImfFileGif.h"
#include "ImfFile/ImfFileJpeg.h"
#include "ImfFile/ImfFilePcx.h"
#include "ImfFile/ImfFilePict.h"
#include "ImfFile/ImfFilePng.h"
#include "ImfFile/ImfFileSave.h"
#include "ImfFile/ImfFileSct.h"
#include "ImfFile/ImfFileTiff.h"
#include "Irs/IrsBagItems.h"
#include "api/Pictavo.h"
#include "api/PreviewReceiver.h"
#include "api/TwClientView.h"
#include "api/TwExport.h"

namespace {

constexpr int kFormatCount = 14;

// The pixel type a colour mode asks of the writer (0: none).
int modePixelType(int32_t mode, int headType) {
  switch (mode) {
    case 0: return headType;
    case 1: return Irs::CMYK;
    case 2: return Irs::BGR;
    case 3: return Irs::WB;
    case 4: return Irs::BW1;
    default: return 0;
  }
}

// Whether the colour mode keeps the record's pixel class (0 RGB, 1 CMYK, 2 gray).
bool keepsClass(int32_t mode, int32_t pixelClass) {
  return mode == 0 || (mode == 1 && pixelClass == 1) || (mode == 2 && pixelClass == 0) ||
         (mode == 3 && pixelClass == 2);
}

// The JPEG quality of the save-as codes 2 to 6.
constexpr int kJpegQuality[] = {95, 80, 70, 55, 40};

enum SaveAsFormat : int32_t {
  kTiff = 0,
  kTiffLzw = 1,
  kJpegFirst = 2,
  kJpegLast = 6,
  kBmp = 7,
  kEps = 8,
  kGif = 9,
  kPict = 10,
  kPcx = 11,
  kPng = 12,
  kSct = 13,
};

// A palette of 256 colours of the state's whole raster at full resolution
// (waited for at the view's priority).
IrsRas paletteOf(ImfImageState& state, IgcXY dim) {
  const IgcRect all(0, 0, dim.x, dim.y);
  IrsRas whole;
  TwReadRasters(state, all, 1.0, [&](const IrsRasConst& part) {
    if (whole.isEmpty() && part.rect() == all) {
      whole = IrsRas(part);
      return;
    }
    if (whole.isEmpty()) whole = IrsCreateRas(IrsRasSpec(part.pixelType(), all, 1.0));
    whole.convert(part);
  });
  return whole.createPalette(4, 256);
}

// The format's own properties and its save pixel type (the bag's pixel
// type p mapped by the format's writer).
void putFormatOptions(IgcBag& bag, ImfImageState& head, int32_t format, IrsPixelType p, double d) {
  const ImfImageProps& hp = head.props();
  const IgcBag* headBag = hp.readBag();
  const IgcXY dim = hp.dim();
  switch (format) {
    case kTiff:
    case kTiffLzw:
      IgcFfTiff::savePixelType(p);
      break;
    case kBmp: IgcFfBmp::mapSavePixelType(p); break;
    case kEps: IgcFfEps::mapSavePixelType(p); break;
    case kGif: IgcFfGif::mapSavePixelType(p); break;
    case kPict: IgcFfPict::mapSavePixelType(p); break;
    case kPcx: IgcFfPcx::mapSavePixelType(p); break;
    case kPng: IgcFfPng::mapSavePixelType(p); break;
    case kSct: IgcFfSct::mapSavePixelType(p); break;
    default: IgcFfJpegCompressor::mapSavePixelType(p); break;
  }
  bag.put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), p));
  if (format == kTiff || format == kTiffLzw) {
    // Full-width strips, uncompressed and preallocated or LZW.
    bag.put(new IgcBagItem_IgcXY(IgcKey_TiffTileDim::id(),
                                 IgcXY(dim.x, IgcFfTiff::virtualStripHeight(dim.x, dim.y, 0))));
    bag.put(new IgcBagItem_bool(IgcKey_TiffPreallocate::id(), format == kTiff));
    bag.put(new IgcBagItem_int(IgcKey_TiffCompression::id(), format == kTiff ? 1 : 5));
  } else if (format >= kJpegFirst && format <= kJpegLast) {
    bag.put(new IgcBagItem_int(IgcKey_JpegQuality::id(), kJpegQuality[format - kJpegFirst]));
  } else if (format == kBmp) {
    bag.put(new IgcBagItem_int(IgcKey_BmpCompression::id(), 0));
  } else if (format == kEps || format == kSct) {
    if (d == 0.0) bag.put(new IgcBagItem_IgcFXY(IgcKey_ImageDpi::id(), IgcFXY(72.0, 72.0)));
    if (format == kEps) {
      bag.put(new IgcBagItem_int(IgcKey_EpsEncoding::id(), 2));
      double s = 1.0;
      while (std::ceil(dim.x * s) * std::ceil(dim.y * s) > 307200.0) s /= 2;
      bag.put(new IgcBagItem_bool(IgcKey_EpsHasTiffPreview::id(), true));
      bag.put(new IgcBagItem_double(IgcKey_EpsTiffScale::id(), s));
    }
  } else if (format == kGif) {
    const IrsRas map = IgcFfImageProps::colorMap(headBag);
    const bool has = headBag && headBag->find(IgcKey_ImageColorMap::id()) && !map.isEmpty();
    bag.put(new IgcBagItem_IrsRas(IgcKey_ImageColorMap::id(), has ? map : paletteOf(head, dim)));
    bag.put(new IgcBagItem_bool(IgcKey_PaletteIsCreated::id(), !has));
    bag.put(new IgcBagItem_int(IgcKey_ImageTransIndex::id(),
                               has ? IgcBagValueOr<int>(headBag, IgcKey_ImageTransIndex::id(), -1) : -1));
  }
}

// The root of the image when it is a file anchor, else null.
ImfAnchor_File* fileRoot(ImfImage& image, IgcSmartPointer<ImfNode>& hold) {
  hold = image.rootNode();
  return dynamic_cast<ImfAnchor_File*>(hold.get());
}

// The option bag of the save-as (the writer's properties); status becomes
// 2 when the source file has more than one alpha channel.
IgcSmartPointer<IgcBag> saveAsOptions(const TwImageRecord& rec, int32_t format, int32_t mode, double d,
                                      int32_t& status) {
  ImfImage& image = *rec.image;
  IgcSmartPointer<ImfImageState> head = image.headState();
  const ImfImageProps& hp = head->props();
  const IgcBag* headBag = hp.readBag();
  const IgcXY dim = hp.dim();
  IrsPixelType p(modePixelType(mode, hp.pixelType().id()));

  IgcSmartPointer<IgcBag> bag = IgcBag::create();
  if (mode == 4) bag->put(new IgcBagItem_int(IgcKey_ImageFileDepth::id(), 1));
  bag->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), p));
  // An empty colour map stands for none (never a palette of zeros).
  bag->put(new IgcBagItem_IrsRas(IgcKey_ImageColorMap::id(), IrsRas()));
  bag->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), dim));
  bag->put(new IgcBagItem_IgcXY(IgcKey_ImagePosition::id(), hp.position()));
  bag->put(new IgcBagItem_IgcFXY(IgcKey_ImageDpi::id(), IgcFXY(d, d)));
  bag->put(new IgcBagItem_int(IgcKey_ImageOriginalPixelType::id(), hp.pixelType().id()));

  IgcSmartPointer<ImfNode> hold;
  if (ImfAnchor_File* anchor = fileRoot(image, hold)) {
    static const int kPaths[] = {IgcKey_ImageEmbeddedPath1::id(), IgcKey_ImageEmbeddedPath2::id(),
                                 IgcKey_ImageEmbeddedPath3::id(), IgcKey_ImageEmbeddedPath4::id(),
                                 IgcKey_ImageEmbeddedPath5::id()};
    for (int key : kPaths) {
      const IgcPath path = IgcBagValueOr<IgcPath>(headBag, key, IgcPath());
      if (!path.isEmpty()) bag->put(new IgcBagItem_IgcPath(key, path));
    }
    const IgcPath clip = IgcFfImageProps::clipPath(headBag);
    if (!clip.isEmpty()) {
      if (IgcBagItem_* f = headBag ? headBag->find(IgcKey_ImageClipPathFlatness::id()) : nullptr) {
        const double flat = IgcBagValueOr<double>(headBag, IgcKey_ImageClipPathFlatness::id(), 0.0);
        if (flat >= 0.2 && flat <= 100.0) bag->put(f->clone());
      }
      bag->put(new IgcBagItem_IgcPath(IgcKey_ImageClipPath::id(), clip));
    }
    bag->put(new IgcBagItem_int(IgcKey_ImageTransIndex::id(), rec.transparentIndex));
    IgcSmartPointer<ImfFile> file = anchor->file();
    const IgcBag* fileBag = file ? file->props() : nullptr;
    const int n = IgcFfImageProps::numAlphaChannels(fileBag);
    if (rec.hasAlpha && n > 0) {
      if (n > 1) status = TW_SAVED_MULTIPLE_ALPHA;
      if (IgcBagItem_* a = fileBag->find(IgcKey_ImageAlphaChannelParams::id())) bag->put(a->clone());
    }
    bag->put(new IgcBagItem_bool(IgcKey_ImageDoAlpha::id(), rec.hasAlpha));
    if (keepsClass(mode, rec.pixelClass) && fileBag)
      if (IgcBagItem_* icc = fileBag->find(IgcKey_ImageIccProfile::id())) bag->put(icc->clone());
  }
  bag->put(new IgcBagItem_bool(IgcKey_FpxMultiRes::id(), false));

  putFormatOptions(*bag, *head, format, p, d);
  return bag;
}

// The file class of the format over the raw file, created from the bag.
IgcSmartPointer<ImfFile> createFile(int32_t format, IgcFileRaw* raw, const IgcBag* bag) {
  if (!raw->isWritable()) {
    IgcMutexLock registry(IgcFileRaw::registryLock());
    raw->makeWritable();
  }
  switch (format) {
    case kTiff:
    case kTiffLzw: return IgcSmartPointer<ImfFile>(ImfFileTiff::create(raw, bag).get());
    case kBmp: return IgcSmartPointer<ImfFile>(new ImfFileBmp(raw, bag, true));
    case kEps: return IgcSmartPointer<ImfFile>(new ImfFileEps(raw, bag, true));
    case kGif: return IgcSmartPointer<ImfFile>(new ImfFileGif(raw, bag, true));
    case kPict: return IgcSmartPointer<ImfFile>(new ImfFilePict(raw, bag, true));
    case kPcx: return IgcSmartPointer<ImfFile>(new ImfFilePcx(raw, bag, true));
    case kPng: return IgcSmartPointer<ImfFile>(new ImfFilePng(raw, bag, true));
    case kSct: return IgcSmartPointer<ImfFile>(new ImfFileSct(raw, bag, true));
    default: return IgcSmartPointer<ImfFile>(new ImfFileJpeg(raw, bag, true));
  }
}

// The status of an engine exception that ended a SaveAs: an open failure
// -8, a write failure (anywhere in its causes; the file layer's simulated
// one is a write failure too) -7, anything else -6.
int32_t statusOf(IgcException* e) {
  if (dynamic_cast<IgcIoEx_OpenFailure*>(e)) return TW_SAVE_OPEN_FAILED;
  for (IgcException* c = e; c; c = c->cause().get())
    if (dynamic_cast<IgcIoEx_WriteFailure*>(c) || dynamic_cast<IgcIoEx_SimulatedWriteFailure*>(c))
      return TW_SAVE_WRITE_FAILED;
  return TW_SAVE_FAILED;
}

// The same file (device and inode) at both paths.
bool sameFile(const IgcPathName& a, const IgcPathName& b) {
  std::uint64_t da = 0, ia = 0, db = 0, ib = 0;
  return IgcFileIdentity(a, &da, &ia) && IgcFileIdentity(b, &db, &ib) && da == db && ia == ib;
}

// A save that failed after it started leaves the image as it was before:
// its head goes back from the failed save's anchor to the one saved.
void restoreHead(ImfImage& image, ImfAnchor_File& failed, ImfNode* before) {
  if (before && image.head().get() == &failed) image.replaceHead(before);
}

// Keeps the image's record pointing at the file now under its head.
void followNewFile(TwImageRecord& rec, ImfAnchor_File& anchor) {
  if (IgcSmartPointer<ImfFile> f = anchor.file())
    if (IgcSmartPointer<IgcFileRaw> raw = f->rawFile()) rec.file = raw;
}

}  // namespace

void Save(TwClientView* view) {
  TwExportOnViewVoid(view, [&](TwClientView& v) {
    TwImageRecord& rec = v.rec();
    PreviewReceiver receiver;
    const IgcSmartPointer<ImfNode> before = rec.image->head();
    // The head the save puts in place holds the same pixels: the views are
    // told nothing while the export runs.
    ImfImageNotifySuspend quiet(rec.image.get());
    IgcSmartPointer<ImfAnchor_File> anchor = ImfFileSave(rec.image.get(), IgcPriRank::class2Half, &receiver);
    receiver.wait();
    // A failure after the start is not silent.
    if (IgcExceptionPtr e = receiver.exception()) {
      restoreHead(*rec.image, *anchor, before.get());
      IgcPostException(e.get());
      return;
    }
    followNewFile(rec, *anchor);
  });
}

int32_t SaveAs(TwClientView* view, const char* path, int32_t format, int32_t colourMode, int32_t, int32_t, int32_t,
               int32_t, double resolution) {
  return TwExportOnView(view, int32_t(TW_SAVE_FAILED), [&](TwClientView& v) -> int32_t {
    TwImageRecord& rec = v.rec();
    // A format or mode not taken, or a missing path, touches nothing.
    if (format < 0 || format >= kFormatCount || colourMode < 0 || colourMode > 4)
      return TW_SAVE_FAILED;
    if (!path || !*path) return TW_SAVE_OPEN_FAILED;
    // The view's layers finish first. The source's descriptor stays open:
    // nothing here needs it closed to replace a file, and closing it would
    // end the reads other tiles of it have under way.
    v.waitForLayers();
    // The head the save puts in place holds the same pixels: the views are
    // told nothing while the export runs (nor render them again meanwhile).
    ImfImageNotifySuspend quiet(rec.image.get());

    int32_t status = TW_OK;
    std::string aside;
    IgcSmartPointer<ImfFile> previous;
    IgcSmartPointer<ImfFile> made;
    std::string written;
    IgcPathName sourcePath;
    try {
      IgcPathName target;
      target.setFull(path);
      const double d = std::isnan(resolution) || resolution == -1.0 ? rec.dpi.x : resolution;
      IgcSmartPointer<IgcBag> options = saveAsOptions(rec, format, colourMode, d, status);

      // The target is a file an image reads, this view's own or another's
      // (or another name of it): that file is read under a second name
      // until the new one replaces it.
      IgcSmartPointer<ImfNode> hold;
      ImfAnchor_File* root = fileRoot(*rec.image, hold);
      IgcSmartPointer<ImfFile> held = root ? root->file() : IgcSmartPointer<ImfFile>();
      if (!target.exists())
        held = nullptr;
      else if (!held || !held->path() || !sameFile(target, IgcPathName(held->path())))
        held = ImfAnchor_File::fileAt(target);
      if (held && held->path()) {
        sourcePath.set(held->path());
        ImfAnchor_File::keepOpen(*held);
        aside = ImfAnchor_File::reserveAside(sourcePath, true);
        previous = held;
        previous->retarget(aside.c_str());
      } else {
        aside = ImfAnchor_File::reserveAside(target, false);
      }
      written = aside + "n";
      IgcSmartPointer<IgcFileRaw> raw = IgcFileRaw::open(IgcPathName(written.c_str()), IgcFileRaw::ModeTruncate);
      made = createFile(format, raw.get(), options.get());
      raw.release();

      PreviewReceiver receiver;
      const IgcSmartPointer<ImfNode> before = rec.image->head();
      IgcSmartPointer<ImfAnchor_File> anchor = ImfFileSaveAs(made.get(), rec.image.get(), IgcPriRank::class2Half,
                                                             &receiver, target.text(), previous.get(), aside.c_str());
      receiver.wait();
      if (IgcExceptionPtr e = receiver.exception()) {
        restoreHead(*rec.image, *anchor, before.get());
        IgcPostException(e.get());
        return statusOf(e.get());
      }
      rec.path.set(path);
      followNewFile(rec, *anchor);
      return status;
    } catch (IgcException* e) {
      IgcExceptionPtr failure(e);
      // Nothing the save made is left; the image's file keeps its name.
      try {
        if (made) made->close();
        if (!written.empty() && IgcPathName(written.c_str()).exists()) IgcFileDelete(IgcPathName(written.c_str()));
        if (previous) {
          previous->retarget(sourcePath.text());
          IgcFileDelete(IgcPathName(aside.c_str()));
        }
      } catch (IgcException* x) {
        IgcPostException(x);
      }
      if (!aside.empty()) ImfFileSaveDropName(aside.c_str());
      IgcPostException(failure.get());
      return statusOf(failure.get());
    }
  });
}
