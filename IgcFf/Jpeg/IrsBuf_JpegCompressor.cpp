/*
 * Compresses a raster to a JPEG scan held in a memory buffer. IrsJpegEncode estimates the output
 * size, opens a destination and calls encode, which brings the source to a decoded, packed view,
 * configures libjpeg, writes the rows and takes the finished buffer. When the stream is not
 * complete, its tables go to a buffer of their own in params_.tables, which later encodes on the
 * same object reuse. The compressor c_ is made by the first openDestination and kept while later
 * calls swap destinations under it.
 */
#include "IgcFf/Jpeg/IrsBuf_JpegCompressor.h"

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "IgcFf/Jpeg/IrsBuf_Jpeg.h"
#include "Irs/IrsBufAccess.h"

using namespace Irs;

namespace {

constexpr const char* kUnit = "IrsBuf_JpegCompressor";

// The line is the caller's, so the exception points at the check that failed and not at this
// helper.
[[noreturn]] void unexpectedType(int line) {
  IgcThrowUnsupported(IgcNewWhere(kUnit, line), "Unexpected IrsPixeltype");
}

}  // namespace

IrsBuf_JpegCompressor::IrsBuf_JpegCompressor(const IrsBuf_JpegParams& params, IgcSmartPointer<IgcAllocator> allocator)
    : params_(params), allocator_(static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator)) {}

IrsBuf_JpegCompressor::~IrsBuf_JpegCompressor() {
  try {
    params_.tables.release();
    // The compressor goes before dst_ is released, because its cinfo still has that destination
    // installed.
    c_.reset();
    allocator_.release();
    dst_.release();
  } catch (IgcException* e) {
    IgcPostException(e);
  }
}

void IrsBuf_JpegCompressor::openDestination(int bytes) {
  IgcSmartPointer<IgcJpegDstMem> dst = IgcJpegDstMem::create(IgcBufSpec(bytes > 0 ? bytes : 0, 8, allocator_));
  if (c_) {
    IgcJpegDst::uninstall(c_->cinfo());
    dst->install(c_->cinfo());
  } else {
    c_ = std::make_unique<IgcJpegCompressor>(dst.get());
  }
  // Assigned last: until here dst_ keeps the old destination alive while it is being uninstalled.
  dst_ = dst;
}

// Needs setImage and setQuality first, since they fill the table slots dereferenced here, and
// suppressTables, which marks the tables as sent. Clearing sent_table selects a table for
// writeTables.
void IrsBuf_JpegCompressor::makeTables(bool rgb) {
  j_compress_ptr ci = c_->cinfo();
  // Only the tables the image uses are written; libjpeg then leaves them
  // out of the scan.
  ci->quant_tbl_ptrs[0]->sent_table = FALSE;
  ci->dc_huff_tbl_ptrs[0]->sent_table = FALSE;
  ci->ac_huff_tbl_ptrs[0]->sent_table = FALSE;
  // RGB is coded as YCbCr, whose two chroma components use slot 1; gray and CMYK use slot 0 alone.
  if (rgb) {
    ci->quant_tbl_ptrs[1]->sent_table = FALSE;
    ci->dc_huff_tbl_ptrs[1]->sent_table = FALSE;
    ci->ac_huff_tbl_ptrs[1]->sent_table = FALSE;
  }
  IgcSmartPointer<IgcJpegDstMem> tables = IgcJpegDstMem::create(IgcBufSpec(1024, 8, allocator_));
  tables->install(ci);  // the scan destination comes back when it is removed
  c_->writeTables();
  IgcJpegDst::uninstall(ci);
  params_.tables = tables->takeBuffer();
  params_.tables->freeze();
}

IgcSmartPointer<IgcBufBase> IrsBuf_JpegCompressor::encode(const IrsRasConst& source) {
  if (!c_) openDestination(0);
  IrsRas view = IrsRasDecoded(source, allocator_);
  IrsPixelType t = view.pixelType();
  if (view.increments().x != t.numComponents())
    view = IrsRasWithIncs(view, IrsNaturalIncs(t, view.rect()), allocator_);
  if (t == CMYK && params_.invertCmyk) {
    // IrsInvertCmyk writes in place, so it gets a duplicate and not the view of the source.
    view = view.duplicate();
    IrsInvertCmyk(view);
  }
  // No pixel type is converted here: a type passes only if IrsJpegCodableType leaves it unchanged.
  IrsPixelType codable = t;
  IrsJpegCodableType(codable);
  if (codable != t) unexpectedType(__LINE__);

  const IgcRect r = view.rect();
  int components;
  J_COLOR_SPACE space;
  switch (t.id()) {
    case BW:
    case WB:
      components = 1;
      space = JCS_GRAYSCALE;
      break;
    case RGB:
      components = 3;
      space = JCS_RGB;
      break;
    case CMYK:
      components = 4;
      space = JCS_CMYK;
      break;
    default:
      unexpectedType(__LINE__);
  }
  c_->cinfo()->err->trace_level = 0;
  // The defaults include libjpeg's colour space for the input: YCbCr sampled
  // 2 x 2, 1 x 1, 1 x 1 for RGB; gray; CMYK untransformed.
  c_->setImage(r.x1 - r.x0, r.y1 - r.y0, components, space);
  c_->setQuality(params_.quality, true);
  if (!params_.completeStream) {
    // Must follow setQuality, which installs new quantization tables with their sent flag cleared.
    c_->suppressTables(true);
    if (!params_.tables) makeTables(t == RGB);
  }
  // Optimizing fits the Huffman tables to one image, so it is requested only when the stream
  // carries its own tables.
  c_->cinfo()->optimize_coding = params_.completeStream ? TRUE : FALSE;
  if (params_.progressive) c_->setProgressive();
  c_->start(params_.completeStream);
  {
    IrsBufReadAccess<unsigned char> rows;
    rows.openWhole(view);
    c_->writeRows(rows.ptr(), rows.rowInc(), r.y1 - r.y0);
    rows.end();
  }
  // Flushes the last coded bytes and the end marker, so the buffer may be taken only afterwards.
  c_->finish();
  IgcSmartPointer<IgcBufBase> scan = dst_->takeBuffer();
  scan->freeze();
  return scan;
}

// A guess at the compressed size, not a limit: 1000000 stored bytes at quality 80 use divisor 7
// and give 142857.
int IrsJpegFirstBlockSize(int storedByteSize, int quality) {
  const double divisor = quality >= 100 ? 3.0 : quality >= 85 ? 4.0 : quality >= 75 ? 7.0 : 10.0;
  return static_cast<int>(storedByteSize / divisor);
}

IrsRas IrsJpegEncode(const IrsRasConst& source, const IrsBuf_JpegParams& params,
                     IgcSmartPointer<IgcAllocator> allocator) {
  if (!source.buffer()) IgcThrowLogicError(IgcNewWhere(kUnit, __LINE__), "IrsRas without buffer");
  const int estimate = IrsJpegFirstBlockSize(source.buffer()->storedByteSize(), params.quality);
  IrsBuf_JpegCompressor c(params, static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator));
  c.openDestination(estimate);
  IgcSmartPointer<IgcBufBase> scan = c.encode(source);
  // The tables are read after encode, because that is where missing ones are made.
  return IrsCreateJpegRas(IrsRasSpec(source.pixelType(), source.rect(), source.scale()), scan, c.tables(), false);
}

void IrsJpegCodableType(IrsPixelType& t) {
  if (!t.isPremultiplied()) t.togglePremultiplied();
  switch (t.colorGroup()) {
    case CG_RGB:
      t = RGB;
      break;
    case CG_CMYK:
      t = CMYK;
      break;
    case CG_Mono:
      // The range test relies on the ids from WB1 to WB16 being contiguous.
      t = t.id() >= WB1 && t.id() <= WB16 ? WB : BW;
      break;
    default:
      t = RGB;
      break;
  }
}

void IrsInvertCmyk(IrsRas view) {
  const IrsPixelType t = view.pixelType();
  if (t != CMYK && t != CMYKU) return;
  const IgcRect r = view.rect();
  if (r.isEmpty()) return;
  IrsBufWriteAccess<unsigned char> acc;
  acc.openWhole(view);
  const std::ptrdiff_t p = acc.pixelInc(), row = acc.rowInc();
  const int w = r.x1 - r.x0, h = r.y1 - r.y0;
  unsigned char* line = acc.ptr();
  for (int y = 0; y < h; ++y, line += row) {
    unsigned char* q = line;
    // Steps by the view's own pixel increment and changes four bytes per pixel: 200 becomes 55,
    // and a second pass restores it.
    for (int x = 0; x < w; ++x, q += p)
      for (int k = 0; k < 4; ++k) q[k] = static_cast<unsigned char>(255 - q[k]);
  }
  acc.end();
}
