/*
 * Reads and writes images through a bitmap held by an external library module. create() must come
 * first: it fixes the pixel type and makes the bitmap that writeRows() and readRows() work on row
 * by row. save() then writes the bitmap to the stored path, and the destructor closes it without
 * saving.
 */
#include "IgcFf/IgcFfLead.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Igc/IgcKeys.h"
#include "Irs/IrsBufAccess.h"

namespace {

IgcWhere* here(int line) { return IgcNewWhere("IgcFfLead", line); }

}  // namespace

IgcFfLead::IgcFfLead() : module_(OmnireaderModule::instance()) {}

IgcFfLead::~IgcFfLead() {
  if (module_ && bitmap_) module_->closeFile(bitmap_);
}

// Changes type to one of the two layouts used for the bitmap, BGR or BGRx. Returns true when the
// given type belongs to neither family and BGR was substituted.
bool IgcFfLead::mapSavePixelType(IrsPixelType& type) {
  if (type == IrsPixelType(Irs::RGB) || type == IrsPixelType(Irs::BGR)) {
    type = Irs::BGR;
    return false;
  }
  if (type == IrsPixelType(Irs::xRGB) || type == IrsPixelType(Irs::xBGR) || type == IrsPixelType(Irs::BGRx)) {
    type = Irs::BGRx;
    return false;
  }
  type = Irs::BGR;
  return true;
}

int IgcFfLead::rowBytes() const {
  const int bytes = (fileDepth() + 7) / 8;
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes and give 16. The
  // result is capped at the largest int.
  const std::int64_t row = (std::int64_t{bytes} * dim().x + 3) / 4 * 4;
  return static_cast<int>(std::min<std::int64_t>(row, 0x7FFFFFFF));
}

void IgcFfLead::create(const char* path, const IgcBag* props) {
  IrsPixelType type = IgcFfImageProps::pixelType(props);
  const IgcXY size = IgcFfImageProps::dim(props);
  if (!module_) throw new IgcFfLeadEx_Lead("DLL cannot be found", here(157));
  mapSavePixelType(type);
  int bits = 0;
  if (type == IrsPixelType(Irs::BGR))
    bits = 24;
  else if (type == IrsPixelType(Irs::BGRx))
    bits = 32;
  else
    throw new IgcFfLeadEx_Unsupported("LeadSave", here(172));
  setPixelType(type);
  // Must come before createBitmap(), which takes its depth from fileDepth().
  setFileDepth(bits);
  setFile(nullptr);  // the library writes the file by its path
  path_ = path ? path : "";
  bitmap_ = module_->createBitmap(size.x, size.y, fileDepth());
  if (!bitmap_) throw new IgcFfLeadEx_Lead(path_.c_str(), here(179));
  // The size is taken from the bitmap the library made, not from the requested one.
  setDim(module_->bitmapWidth(bitmap_), module_->bitmapHeight(bitmap_));
  setFileFormat(kLead);
  finish();
}

void IgcFfLead::writeRows(const IrsRasConst& view) {
  if (!module_ || !bitmap_) throw new IgcFfLeadEx_Lead("DLL cannot be found", here(157));
  const IgcXY size = dim();
  const IgcRect r = view.rect();
  // Rows outside the image are cut off, and a view with no rows inside it returns without touching
  // the bitmap.
  const int y0 = std::max(r.y0, 0), y1 = std::min(r.y1, size.y);
  if (y1 <= y0 || size.x <= 0) return;
  // Whole packed rows of the image's width in the codec's type: the library
  // takes a full row from each pointer, whatever the view covers. The rows
  // start as the bitmap holds them, so that a tile leaves its neighbours'
  // pixels as they were.
  const IrsPixelType type = pixelType();
  const int bpp = (fileDepth() + 7) / 8;
  const int stride = rowBytes();
  IrsRas rows = IrsCreateRasRaster(IrsRasSpec(type, IgcRect(0, y0, size.x, y1)), {}, IgcXY(bpp, stride));
  rows.clear();
  const int libraryRow = module_->bitmapStrWidth(bitmap_);
  if (libraryRow > 0) {
    std::vector<unsigned char> buffer(static_cast<std::size_t>(libraryRow));
    IrsBufWriteAccess<unsigned char> in;
    in.openWhole(rows);
    // The library's row length may differ from ours, so only the shorter of the two is copied and
    // neither buffer is overrun.
    const std::size_t take = static_cast<std::size_t>(std::min(stride, libraryRow));
    // A row the library cannot deliver stays cleared.
    for (int y = y0; y < y1; ++y)
      if (module_->getRow(bitmap_, y, buffer.data()))
        std::memcpy(in.ptr() + static_cast<std::ptrdiff_t>(y - y0) * in.rowInc(), buffer.data(), take);
    in.end();
  }
  // Lays the view's pixels over the rows just fetched, converted to the bitmap's type.
  rows.convert(view, 1);
  IrsBufReadAccess<unsigned char> acc;
  acc.openWhole(rows);
  for (int y = y0; y < y1; ++y)
    if (!module_->putRow(bitmap_, y, acc.ptr() + static_cast<std::ptrdiff_t>(y - y0) * acc.rowInc()))
      throw new IgcFfLeadEx_Lead(path_.c_str(), here(200));
  acc.end();
}

IrsRas IgcFfLead::readRows() {
  if (!module_ || !bitmap_) throw new IgcFfLeadEx_Lead("DLL cannot be found", here(157));
  const IgcXY size = dim();
  const int stride = rowBytes();
  const int bpp = (fileDepth() + 7) / 8;
  IrsRas out = IrsCreateRasRaster(IrsRasSpec(pixelType(), IgcRect(0, 0, size.x, size.y)), {}, IgcXY(bpp, stride));
  out.clear();
  const int libraryRow = module_->bitmapStrWidth(bitmap_);
  // If the bitmap has fewer rows than dim(), the remaining rows stay cleared.
  const int rows = std::min(module_->bitmapHeight(bitmap_), size.y);
  if (libraryRow <= 0 || rows <= 0) return out;
  std::vector<unsigned char> buffer(static_cast<std::size_t>(libraryRow));
  IrsBufWriteAccess<unsigned char> acc;
  acc.openWhole(out);
  const std::size_t take = static_cast<std::size_t>(std::min(stride, libraryRow));
  for (int y = 0; y < rows; ++y) {
    module_->getRow(bitmap_, y, buffer.data());
    std::memcpy(acc.ptr() + static_cast<std::ptrdiff_t>(y) * acc.rowInc(), buffer.data(), take);
  }
  acc.end();
  return out;
}

void IgcFfLead::save() {
  // Without the module this returns silently, while a failed write throws.
  if (!module_) return;
  if (!module_->saveFile(bitmap_, path_.c_str(), 0, 0)) throw new IgcFfLeadEx_Lead(path_.c_str(), here(77));
}
