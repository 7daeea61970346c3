// Seeds of the EPS fuzz target written by our writer: gray, RGB and CMYK
// images in every encoding, Photoshop-style planes, a clipping path, an ICC
// profile, a DCS set and a binary header. Usage: IgcFfEpsSeeds FOLDER
#include <string>

#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfEpsWriter.h"
#include "Irs/IrsBagItems.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsRasSpec.h"

namespace {

// Each sample is a ramp over column, row and component, so swapped axes or mixed-up components
// change the picture. The cast wraps large sums: in a 7 x 5 CMYK image the last sample is 6 * 20 +
// 4 * 9 + 3 * 50 = 306, stored as 50.
IrsRas raster(Irs::PixelTypeId type, int w, int h) {
  IrsRas v = IrsCreateRas(IrsRasSpec(type, IgcRect(0, 0, w, h)), false);
  IrsBufWriteAccess<unsigned char> acc;
  acc.openWhole(v);
  const int comps = v.pixelType().numColorComponents();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < comps; ++k)
        acc.ptr()[y * acc.rowInc() + x * acc.pixelInc() + k] = static_cast<unsigned char>(x * 20 + y * 9 + k * 50);
  acc.end();
  return v;
}

// Every choice reaches the writer through the option bag, so the bag must be filled before the
// writer is built on it.
void write(const std::string& path, const IrsRas& src, int encoding, bool planar, bool dcs, bool extras,
           bool header = false) {
  IgcSmartPointer<IgcBag> o = IgcBag::create();
  const IgcRect r = src.rect();
  o->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), src.pixelType()));
  // The rasters made here start at (0, 0), so x1 and y1 are also the width and height.
  o->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(r.x1, r.y1)));
  o->put(new IgcBagItem_IgcFXY(IgcKey_ImageDpi::id(), IgcFXY(144, 144)));
  o->put(new IgcBagItem_int(IgcKey_EpsEncoding::id(), encoding));
  o->put(new IgcBagItem_bool(IgcKey_EpsWriteLikePhotoshop::id(), planar));
  o->put(new IgcBagItem_bool(IgcKey_EpsIsDcs::id(), dcs));
  // A preview scale of at most 1: the binary header in front.
  if (header) o->put(new IgcBagItem_double(IgcKey_EpsTiffScale::id(), 0.5));
  if (extras) {
    // For a 7 x 5 image the path runs from (1, 1) to (6, 1) and curves to (1, 4). The halved
    // control point is an integer division: 7 / 2 gives 3.
    IgcPath clip;
    clip.moveTo(IgcFXY(1, 1));
    clip.lineTo(IgcFXY(r.x1 - 1, 1));
    clip.curveTo(IgcFXY(r.x1, r.y1), IgcFXY(r.x1 / 2, r.y1), IgcFXY(1, r.y1 - 1));
    clip.closeContour();
    o->put(new IgcBagItem_IgcPath(IgcKey_ImageClipPath::id(), clip));
    IgcSmartPointer<IgcBufBase> icc = IgcBufBase::create(80, 8);
    // The count must match the size given to create(). The bytes are a plain ramp, not a real
    // profile; the largest, 79 * 3 = 237, still fits a byte.
    for (int i = 0; i < 80; ++i) icc->rwData()[i] = static_cast<unsigned char>(i * 3);
    o->put(new IgcBagItem_IgcBufBase_Ptr(IgcKey_ImageIccProfile::id(), icc));
    o->put(new IgcBagItem_int(IgcKey_ImageOriginalPixelType::id(), src.pixelType().id()));
  }
  IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeTruncate);
  // The writer gets bare pointers to the file and the bag. Both are declared before it, so they
  // are destroyed after it.
  IgcFfEpsWriter w(f.get(), o.get());
  w.writeRows(src);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  const struct {
    Irs::PixelTypeId type;
    const char* name;
  } types[] = {{Irs::BW, "gray"}, {Irs::RGB, "rgb"}, {Irs::CMYK, "cmyk"}};
  try {
    for (const auto& t : types) {
      const IrsRas src = raster(t.type, 7, 5);
      for (int encoding : {1, 2, 3})
        write(dir + "/ours-" + t.name + "-" + std::to_string(encoding) + ".eps", src, encoding, false, false,
              encoding == 2);
      // Gray has a single component, so there is nothing to split into planes.
      if (t.type != Irs::BW) {
        write(dir + "/ours-" + t.name + "-planar-1.eps", src, 1, true, false, false);
        write(dir + "/ours-" + t.name + "-planar-2.eps", src, 2, true, false, false);
      }
    }
    write(dir + "/ours-dcs.eps", raster(Irs::CMYK, 6, 4), 2, false, true, false);
    write(dir + "/ours-header.eps", raster(Irs::RGB, 6, 4), 1, false, false, false, true);
  } catch (IgcException* e) {
    // The first failure ends the run with status 1; files already written stay in the folder.
    IgcExceptionPtr drop(e);
    return 1;
  }
  return 0;
}
