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
#include "IgcFf/IgcFfTiff.h"
#include "IgcIo/IgcFileOps.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcIoException.h"
#include "ImfFile/ImfAnchor_File.h"
#include "ImfFile/ImfFileSave.h"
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

// The formats whose file class is built here. The others are refused
// before anything is touched.
bool formatIsBuilt(int32_t format) { return format == 0 || format == 1; }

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

  // TIFF: full-width strips, uncompressed and preallocated or LZW.
  if (format == 0 || format == 1) {
    IgcFfTiff::savePixelType(p);
    bag->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), p));
    bag->put(new IgcBagItem_IgcXY(IgcKey_TiffTileDim::id(),
                                  IgcXY(dim.x, IgcFfTiff::virtualStripHeight(dim.x, dim.y, 0))));
    bag->put(new IgcBagItem_bool(IgcKey_TiffPreallocate::id(), format == 0));
    bag->put(new IgcBagItem_int(IgcKey_TiffCompression::id(), format == 0 ? 1 : 5));
  }
  return bag;
}

// The file class of the format over the raw file, created from the bag
// (TIFF: the only format formatIsBuilt takes).
IgcSmartPointer<ImfFile> createFile(IgcFileRaw* raw, const IgcBag* bag) {
  if (!raw->isWritable()) {
    IgcMutexLock registry(IgcFileRaw::registryLock());
    raw->makeWritable();
  }
  return IgcSmartPointer<ImfFile>(ImfFileTiff::create(raw, bag).get());
}

// The status of an engine exception that ended a SaveAs: an open failure
// -8, a write failure (anywhere in its causes) -7, anything else -6.
int32_t statusOf(IgcException* e) {
  if (dynamic_cast<IgcIoEx_OpenFailure*>(e)) return TW_SAVE_OPEN_FAILED;
  for (IgcException* c = e; c; c = c->cause().get())
    if (dynamic_cast<IgcIoEx_WriteFailure*>(c)) return TW_SAVE_WRITE_FAILED;
  return TW_SAVE_FAILED;
}

// The same file (device and inode) at both paths.
bool sameFile(const IgcPathName& a, const IgcPathName& b) {
  std::uint64_t da = 0, ia = 0, db = 0, ib = 0;
  return IgcFileIdentity(a, &da, &ia) && IgcFileIdentity(b, &db, &ib) && da == db && ia == ib;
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
    IgcSmartPointer<ImfAnchor_File> anchor = ImfFileSave(rec.image.get(), IgcPriRank::class2Half, &receiver);
    receiver.wait();
    // A failure after the start is not silent.
    if (IgcExceptionPtr e = receiver.exception()) {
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
    if (format < 0 || format >= kFormatCount || !formatIsBuilt(format) || colourMode < 0 || colourMode > 4)
      return TW_SAVE_FAILED;
    if (!path || !*path) return TW_SAVE_OPEN_FAILED;
    // The view's layers finish first. The source's descriptor stays open:
    // nothing here needs it closed to replace a file, and closing it would
    // end the reads other tiles of it have under way.
    v.waitForLayers();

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

      // The target is the image's own file (or another name of it): that
      // file is read under a second name until the new one replaces it.
      IgcSmartPointer<ImfNode> hold;
      ImfAnchor_File* root = fileRoot(*rec.image, hold);
      IgcSmartPointer<ImfFile> rootFile = root ? root->file() : IgcSmartPointer<ImfFile>();
      if (rootFile && rootFile->path() && target.exists() && sameFile(target, IgcPathName(rootFile->path()))) {
        sourcePath.set(rootFile->path());
        ImfAnchor_File::keepOpen(*rootFile);
        aside = ImfAnchor_File::reserveAside(sourcePath, true);
        previous = rootFile;
        previous->retarget(aside.c_str());
      } else {
        aside = ImfAnchor_File::reserveAside(target, false);
      }
      written = aside + "n";
      IgcSmartPointer<IgcFileRaw> raw = IgcFileRaw::open(IgcPathName(written.c_str()), IgcFileRaw::ModeTruncate);
      made = createFile(raw.get(), options.get());
      raw.release();

      PreviewReceiver receiver;
      IgcSmartPointer<ImfAnchor_File> anchor = ImfFileSaveAs(made.get(), rec.image.get(), IgcPriRank::class2Half,
                                                             &receiver, target.text(), previous.get(), aside.c_str());
      receiver.wait();
      if (IgcExceptionPtr e = receiver.exception()) {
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
