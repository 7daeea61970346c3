#include "IgcFf/Jpeg/IrsBuf_Jpeg.h"

#include <cstring>
#include <memory>
#include <ostream>

#include "Igc/IgcException.h"
#include "IgcFf/Jpeg/IgcJpegDecompressor.h"
#include "IgcFf/Jpeg/IgcJpegSrcMem.h"
#include "IgcFf/Jpeg/IrsBuf_JpegCompressor.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsBuf_Standard.h"

using namespace Irs;

namespace {

constexpr const char* kUnit = "IrsBuf_Jpeg";
constexpr const char* kEncoded = "Illegal operation attempted on encoded buffer";
constexpr const char* kBadTables = "Invalid Jpeg tables";

[[noreturn]] void refuse(int line) { IgcThrowLogicError(IgcNewWhere(kUnit, line), kEncoded); }

[[noreturn]] void refuseWith(int line, const char* text, IgcException* cause) {
  throw new IgcEx_LogicError(IgcNewWhere(kUnit, line), text, cause);
}

// Whether an EOI marker lies in p[from, end): the last one is looked for, as
// one sits at or near the end of a stream.
bool hasEoi(const unsigned char* p, std::size_t from, std::size_t end) {
  for (std::size_t k = end; k >= from + 2; --k)
    if (p[k - 2] == 0xFF && p[k - 1] == 0xD9) return true;
  return false;
}

// Whether the markers of a stream are sound: SOI first; then marker segments
// whose lengths stay inside the stream (stray bytes between them are passed
// over, as libjpeg passes over them), up to the first scan header (an image)
// or up to an EOI at the very end (tables only; a frame header there is an
// image). An image has an EOI after its first scan header; what follows that
// EOI is not read.
bool soundStream(const IgcBufBase* buf, bool tablesOnly) {
  if (!buf) return false;
  const unsigned char* p = buf->data();
  const std::size_t end = static_cast<std::size_t>(buf->byteLength());
  if (end < 4 || p[0] != 0xFF || p[1] != 0xD8) return false;
  if (tablesOnly && (p[end - 2] != 0xFF || p[end - 1] != 0xD9)) return false;
  std::size_t i = 2;
  for (;;) {
    while (i < end && p[i] != 0xFF) ++i;  // extraneous bytes
    while (i < end && p[i] == 0xFF) ++i;  // fill bytes
    if (i >= end) return false;
    const unsigned m = p[i++];
    if (m == 0xD9) return tablesOnly && i == end;
    // Nothing stands alone before the scan.
    if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD8)) return false;
    if (i + 2 > end) return false;
    const std::size_t length = static_cast<std::size_t>(p[i]) << 8 | p[i + 1];
    if (length < 2 || length > end - i) return false;
    if (m == 0xDA) return !tablesOnly && hasEoi(p, i + length, end);
    const bool frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (tablesOnly && frame) return false;
    i += length;
  }
}

void checkScan(const IgcBufBase* scan) {
  if (!soundStream(scan, false)) refuse(__LINE__);
}
void checkTables(const IgcBufBase* tables) {
  if (tables && !soundStream(tables, true)) IgcThrowLogicError(IgcNewWhere(kUnit, __LINE__), kBadTables);
}

// The type a header gives, and the output colour space it is decoded to.
struct HeaderType {
  IrsPixelType pixelType;
  IgcJpegColorSpace out;
};

HeaderType headerType(IgcJpegColorSpace space, int components) {
  switch (space) {
    case IgcJpegColorSpace::Gray:
      return {BW, IgcJpegColorSpace::Gray};
    case IgcJpegColorSpace::RGB:
    case IgcJpegColorSpace::YCbCr:
    case IgcJpegColorSpace::PhotoYCC:
      return {RGB, IgcJpegColorSpace::RGB};
    case IgcJpegColorSpace::CMYK:
    case IgcJpegColorSpace::YCCK:
      return {CMYK, IgcJpegColorSpace::CMYK};
    default: {
      static const PixelTypeId generic[] = {GenericOne, GenericTwo, GenericThree, GenericFour, GenericFive};
      if (components < 1 || components > 5)
        IgcThrowUnsupported(IgcNewWhere(kUnit, __LINE__), "Unexpected number of components");
      return {generic[components - 1], IgcJpegColorSpace::Unknown};
    }
  }
}

// The decompression scratch of one decode: a libjpeg decompressor over the
// tables stream, then over the scan stream, with the header read once.
class IrsBuf_JpegDecompressor {
 public:
  explicit IrsBuf_JpegDecompressor(const IgcSmartPointer<IgcBufBase>& tables) : tables_(tables) {
    checkTables(tables.get());
  }

  // Reads the scan's header (after the tables, when there are any).
  void setScan(const IgcSmartPointer<IgcBufBase>& scan) {
    checkScan(scan.get());
    scan_ = scan;
    if (tables_) {
      d_ = std::make_unique<IgcJpegDecompressor>(new IgcJpegSrcMem(tables_->data(), tables_->byteLength()));
      bool tablesOnly = false;
      try {
        tablesOnly = d_->readTables();
      } catch (IgcException* e) {
        refuseWith(__LINE__, kBadTables, e);
      }
      if (!tablesOnly) IgcThrowLogicError(IgcNewWhere(kUnit, __LINE__), kBadTables);
      IgcJpegSrc::uninstall(d_->cinfo());
      (new IgcJpegSrcMem(scan_->data(), scan_->byteLength()))->install(d_->cinfo());
    } else {
      d_ = std::make_unique<IgcJpegDecompressor>(new IgcJpegSrcMem(scan_->data(), scan_->byteLength()));
    }
    try {
      d_->readHeader();
    } catch (IgcException* e) {
      refuseWith(__LINE__, kEncoded, e);
    }
    refuseOnLostData();
    checkSize();
    const HeaderType h = headerType(d_->jpegColorSpace(), d_->components());
    if (d_->cinfo()->data_precision != (1 << h.pixelType.dataType()))
      IgcThrowUnsupported(IgcNewWhere(kUnit, __LINE__), "Unsupported IgcDataTypeId");
    pixelType_ = h.pixelType;
    out_ = h.out;
  }

  IrsPixelType pixelType() const { return pixelType_; }
  IgcXY dim() const { return IgcXY(d_->width(), d_->height()); }

  // Starts decoding for a raster of the type and size; anything else is
  // refused before a row is decoded.
  void start(const IrsPixelType& pixelType, IgcXY dim) {
    if (dim != this->dim() || pixelType.numComponents() != pixelType_.numComponents() ||
        IrsMapDataType(pixelType.componentMap(0)) != IgcDtBit8Id || pixelType.isIndexed())
      refuse(__LINE__);
    d_->setOutputColorSpace(out_);
    d_->setFancyUpsampling(false);
    d_->cinfo()->err->trace_level = 0;
    d_->start();
    d_->expect(dim.x, dim.y, pixelType.numComponents());
  }

  int readRows(std::uint8_t* dst, std::ptrdiff_t stride, int rows, std::size_t bytes) {
    return d_->readRows(dst, stride, rows, bytes);
  }

  void finish() {
    d_->finish();
    refuseOnLostData();
  }

 private:
  // Missing or undecodable data, which libjpeg fills in: refused. Other
  // warnings (extraneous bytes before a marker, an unknown JFIF revision)
  // lose nothing.
  void refuseOnLostData() {
    if (d_->lostDataWarnings() == 0) return;
    IgcThrowLogicError(IgcNewWhere(kUnit, __LINE__), d_->lostDataText());
  }

  // Before any raster is made for the frame: its samples must fit in the
  // decoder's memory bound, and a sequential Huffman-coded scan stream must
  // be long enough to code every block of it (two bits a block at least:
  // a DC code and an AC code, each of one bit or more); a shorter one could
  // only end in missing data.
  void checkSize() const {
    const jpeg_decompress_struct* ci = d_->cinfo();
    const double samples = double(ci->image_width) * double(ci->image_height) * double(ci->num_components);
    if (samples > double(IgcJpegDecompressor::kMaxMemory))
      IgcThrowLogicError(IgcNewWhere(kUnit, __LINE__), "Backing store not supported");
    if (ci->progressive_mode || ci->arith_code) return;
    double blocks = 0;
    for (int c = 0; c < ci->num_components; ++c)
      blocks += double(ci->comp_info[c].width_in_blocks) * double(ci->comp_info[c].height_in_blocks);
    if (double(scan_->byteLength()) < blocks / 4) refuse(__LINE__);
  }

  IgcSmartPointer<IgcBufBase> tables_;
  IgcSmartPointer<IgcBufBase> scan_;
  std::unique_ptr<IgcJpegDecompressor> d_;
  IrsPixelType pixelType_;
  IgcJpegColorSpace out_ = IgcJpegColorSpace::Unknown;
};

IrsBuf_Jpeg* jpegBuffer(const IrsRasConst& view) {
  auto* b = dynamic_cast<IrsBuf_Jpeg*>(view.buffer());
  if (!b) IgcThrowLogicError(IgcNewWhere(kUnit, __LINE__), "Operation requires Jpeg-encoded buffer");
  return b;
}

}  // namespace

IrsBuf_Jpeg::IrsBuf_Jpeg(IgcSmartPointer<IgcBufBase> scan, IgcSmartPointer<IgcBufBase> tables, bool invertCmyk,
                         const IrsRasSpec* spec)
    : bufD(static_cast<IgcSmartPointer<IgcBufBase>&&>(scan)),
      tabD(static_cast<IgcSmartPointer<IgcBufBase>&&>(tables)),
      invertCmykD(invertCmyk) {
  if (!bufD) refuse(__LINE__);
  allocD = bufD->allocator();
  if (spec) {
    ptD = spec->pixelType;
    dimD = spec->rect.size();
  } else {
    IrsBuf_JpegDecompressor d(tabD);
    d.setScan(bufD);
    ptD = d.pixelType();
    dimD = d.dim();
  }
  incsD = IrsNaturalIncs(ptD, dimD.x);
}

IrsBuf_Jpeg::~IrsBuf_Jpeg() {
  tabD.release();
  bufD.release();
}

IgcSmartPointer<IrsBuf> IrsBuf_Jpeg::create(const IrsRasSpec& spec, IgcSmartPointer<IgcBufBase> scan,
                                            IgcSmartPointer<IgcBufBase> tables, bool invertCmyk) {
  return IgcSmartPointer<IrsBuf>(new IrsBuf_Jpeg(static_cast<IgcSmartPointer<IgcBufBase>&&>(scan),
                                                 static_cast<IgcSmartPointer<IgcBufBase>&&>(tables), invertCmyk, &spec));
}

IgcSmartPointer<IrsBuf> IrsBuf_Jpeg::create(IgcSmartPointer<IgcBufBase> scan, IgcSmartPointer<IgcBufBase> tables,
                                            bool invertCmyk) {
  return IgcSmartPointer<IrsBuf>(new IrsBuf_Jpeg(static_cast<IgcSmartPointer<IgcBufBase>&&>(scan),
                                                 static_cast<IgcSmartPointer<IgcBufBase>&&>(tables), invertCmyk,
                                                 nullptr));
}

IgcSmartPointer<IgcBufBase> IrsBuf_Jpeg::datastream(IgcSmartPointer<IgcAllocator> allocator) const {
  if (!tabD) return bufD;
  // The join is positional: the tables must end in an EOI and the scan
  // begin with an SOI, or the copy would run outside them.
  const int t = tabD->byteLength(), s = bufD->byteLength();
  const unsigned char* tp = tabD->data();
  const unsigned char* sp = bufD->data();
  if (t < 4 || tp[t - 2] != 0xFF || tp[t - 1] != 0xD9) IgcThrowLogicError(IgcNewWhere(kUnit, __LINE__), kBadTables);
  if (s < 4 || sp[0] != 0xFF || sp[1] != 0xD8) refuse(__LINE__);
  const int64_t length = int64_t{t} + s - 4;
  if (length > 0x7fffffff) throw new IgcEx_Overflow(IgcNewWhere(kUnit, __LINE__));
  IgcSmartPointer<IgcBufBase> out =
      IgcBufBase::create(IgcBufSpec(static_cast<int>(length), 8, static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator)));
  unsigned char* o = out->rwData();
  std::memcpy(o, tp, static_cast<std::size_t>(t - 2));
  std::memcpy(o + (t - 2), sp + 2, static_cast<std::size_t>(s - 2));
  return out;
}

void IrsBuf_Jpeg::reorient(IgcSymmetry) { refuse(__LINE__); }
void IrsBuf_Jpeg::decode() { refuse(__LINE__); }
void IrsBuf_Jpeg::beginAccess(IrsBufAccess&, const IgcRect&, IgcXY, IrsSamplePtr&, IgcXY&) { refuse(__LINE__); }
void IrsBuf_Jpeg::beginAlphaAccess(IrsBufAccess&, const IgcRect&, IgcXY, IrsSamplePtr&, IgcXY&) { refuse(__LINE__); }
void IrsBuf_Jpeg::endAccess(IrsBufAccess&) { refuse(__LINE__); }
void IrsBuf_Jpeg::endAlphaAccess(IrsBufAccess&) { refuse(__LINE__); }
void IrsBuf_Jpeg::fillAlpha(const IgcRect&, const IrsSamples&) { refuse(__LINE__); }
void IrsBuf_Jpeg::fillAlphaSample(const IgcRect&, const IrsSample&) { refuse(__LINE__); }
void IrsBuf_Jpeg::fillAlphaOne() { refuse(__LINE__); }
void IrsBuf_Jpeg::fillAlphaZero() { refuse(__LINE__); }
IgcSmartPointer<IrsBuf> IrsBuf_Jpeg::alphaBuffer() { refuse(__LINE__); }
void IrsBuf_Jpeg::setAlphaBuffer(IrsBuf*) { refuse(__LINE__); }
IgcXY IrsBuf_Jpeg::alphaIncrements() const { refuse(__LINE__); }
IgcSmartPointer<IrsBuf>& IrsBuf_Jpeg::duplicate(IgcSmartPointer<IrsBuf>&, const IrsRasSpec&) { refuse(__LINE__); }
void IrsBuf_Jpeg::fill(const IgcRect&, const IrsSamples&) { refuse(__LINE__); }
void IrsBuf_Jpeg::setColormap(IrsBuf*) { refuse(__LINE__); }
void IrsBuf_Jpeg::writeSample(IgcPos, const IrsSample&, int) { refuse(__LINE__); }
void IrsBuf_Jpeg::writePixelValue(IgcPos, const IrsSamples&) { refuse(__LINE__); }
void IrsBuf_Jpeg::readSample(IgcPos, IrsSample&, int) const { refuse(__LINE__); }
void IrsBuf_Jpeg::readPixelValue(IgcPos, IrsSamples&) const { refuse(__LINE__); }
void IrsBuf_Jpeg::readSampleIndexed(IgcPos, IrsSample&, int) const { refuse(__LINE__); }
void IrsBuf_Jpeg::readPixelValueIndexed(IgcPos, IrsSamples&) const { refuse(__LINE__); }
void IrsBuf_Jpeg::writeAlphaSample(IgcPos, const IrsSample&) { refuse(__LINE__); }
void IrsBuf_Jpeg::readAlphaSample(IgcPos, IrsSample&) const { refuse(__LINE__); }
void IrsBuf_Jpeg::readAlphaSampleIndexed(IgcPos, IrsSample&) const { refuse(__LINE__); }

int IrsBuf_Jpeg::colorByteSize() const { return bufD->byteLength(); }

int IrsBuf_Jpeg::byteSize() const {
  const int64_t n = int64_t{bufD->byteLength()} + (tabD ? tabD->byteLength() : 0);
  if (n > 0x7fffffff) throw new IgcEx_Overflow(IgcNewWhere(kUnit, __LINE__));
  return static_cast<int>(n);
}

int IrsBuf_Jpeg::storedByteSize() const { return IrsBufByteSize(ptD, IgcRect(dimD), incsD); }

void IrsBuf_Jpeg::dumpAscii(std::ostream& os, const char* label) const {
  auto line = [&os] { os << "\n" << std::flush; };
  line();
  line();
  os << "ASCII DUMP OF IrsBuf_Jpeg: " << (label ? label : "");
  line();
  os << "ptD:  " << ptD.name();
  line();
  os << "dimD:  " << "(" << dimD.x << "," << dimD.y << ")";
  line();
  os << "incsD:  " << "(" << incsD.x << "," << incsD.y << ")";
  line();
  os << "bufD (as bytes): ";
  IrsBufDetail::dumpBytes(os, bufD->data(), bufD->byteLength());
  line();
  if (tabD) {
    os << "tabD (as bytes): ";
    IrsBufDetail::dumpBytes(os, tabD->data(), tabD->byteLength());
    line();
  }
}

std::ostream& IrsBuf_Jpeg::dumpContents(std::ostream&) const {
  IgcThrowUnsupported(IgcNewWhere(kUnit, __LINE__), kEncoded);
}

IgcSmartPointer<IrsBuf>& IrsBuf_Jpeg::copyToRaster(IgcSmartPointer<IrsBuf>& out,
                                                   IgcSmartPointer<IgcAllocator> allocator) {
  IrsBuf_JpegDecompressor d(tabD);
  d.setScan(bufD);
  d.start(ptD, dimD);
  IgcSmartPointer<IrsBuf_Standard> dest;
  // Every row is decoded into the raster or it is dropped, so it is not
  // cleared first (a clear also slows libjpeg's cache-bypassing stores).
  IrsBuf_Standard::createForOverwrite(dest, IrsRasSpec(ptD, IgcRect(dimD), 1.0),
                                      static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator));
  IrsRas view(static_cast<IrsBuf*>(dest.get()));
  if (dimD.x > 0 && dimD.y > 0) {
    IrsBufWriteAccess<unsigned char> rows;
    rows.openWhole(view);
    const std::size_t bytes = static_cast<std::size_t>(IrsBufByteSize(ptD, IgcRect(dimD), incsD));
    const int done = d.readRows(rows.ptr(), rows.rowInc(), dimD.y, bytes);
    rows.end();
    if (done != dimD.y) refuse(__LINE__);
  }
  d.finish();
  if (invertCmykD && ptD == CMYK) IrsInvertCmyk(view);
  out = static_cast<IrsBuf*>(dest.get());
  return out;
}

IrsRas IrsCreateJpegRas(const IrsRasSpec& spec, IgcSmartPointer<IgcBufBase> scan, IgcSmartPointer<IgcBufBase> tables,
                        bool invertCmyk) {
  IrsRas out(IrsBuf_Jpeg::create(spec, static_cast<IgcSmartPointer<IgcBufBase>&&>(scan),
                                 static_cast<IgcSmartPointer<IgcBufBase>&&>(tables), invertCmyk));
  out.translate(spec.rect.minXY());
  out.setScale(spec.scale);
  return out;
}

IgcSmartPointer<IgcBufBase> IrsJpegDatastream(const IrsRasConst& view, IgcSmartPointer<IgcAllocator> allocator) {
  return jpegBuffer(view)->datastream(static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator));
}

IgcSmartPointer<IgcBufBase> IrsJpegScanStream(const IrsRasConst& view) { return jpegBuffer(view)->scanStream(); }

IgcSmartPointer<IgcBufBase> IrsJpegTablesStream(const IrsRasConst& view) { return jpegBuffer(view)->tablesStream(); }
