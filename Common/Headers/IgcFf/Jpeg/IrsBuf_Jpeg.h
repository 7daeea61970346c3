#pragma once
// The JPEG-encoded buffer: pixels held only as JPEG data, a scan stream and
// usually a tables stream beside it (T.81's tables-only and abbreviated image
// datastreams), or one complete datastream. Its value case is Encoded: no
// sample can be read or written through it; copyToRaster decodes into a new
// standard buffer. The buffer is immutable and its streams frozen, so any
// number of threads may decode one buffer at once.
//
// Streams come from files: before anything is decoded their markers are
// checked (SOI first, every segment inside the stream, an EOI after the
// first scan header; what follows the EOI is not read), and the image must
// have the buffer's size and component count, fit the decoder's memory bound
// and, when Huffman-coded sequentially, be one the stream's length can hold,
// so a damaged or lying stream is refused before the destination exists and
// can never write outside it. Decoding that meets missing or undecodable
// data (libjpeg's warnings of lost data) is refused as well; other warnings
// pass, as they do in every decoder.
//
// The buffer lives with the JPEG glue: it needs both the raster layer and
// libjpeg, and the raster layer stays free of libjpeg.

#include <iosfwd>

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcBuf.h"
#include "Irs/IrsBuf.h"
#include "Irs/IrsRas.h"

class IrsBuf_Jpeg : public IrsBuf, public IgcAllocPool {
 public:
  // With a raster description the pixel type and size are its; without one they
  // come from the streams' header (a decompressor reads it here).
  IrsBuf_Jpeg(IgcSmartPointer<IgcBufBase> scan, IgcSmartPointer<IgcBufBase> tables, bool invertCmyk,
              const IrsRasSpec* spec);
  ~IrsBuf_Jpeg() override;

  static IgcSmartPointer<IrsBuf> create(const IrsRasSpec& spec, IgcSmartPointer<IgcBufBase> scan,
                                        IgcSmartPointer<IgcBufBase> tables, bool invertCmyk);
  static IgcSmartPointer<IrsBuf> create(IgcSmartPointer<IgcBufBase> scan, IgcSmartPointer<IgcBufBase> tables,
                                        bool invertCmyk);

  // The tables stream without its EOI, then the scan stream without its SOI,
  // in a new buffer from the allocator; the scan stream itself when there are
  // no tables.
  IgcSmartPointer<IgcBufBase> datastream(IgcSmartPointer<IgcAllocator> allocator) const;
  const IgcSmartPointer<IgcBufBase>& scanStream() const noexcept { return bufD; }
  const IgcSmartPointer<IgcBufBase>& tablesStream() const noexcept { return tabD; }
  bool invertsCmyk() const noexcept { return invertCmykD; }

  bool canReorient() const override { return false; }
  bool canDecode() const override { return false; }
  void reorient(IgcSymmetry symmetry) override;
  void decode() override;
  ValueCase valueCase() const override { return Irs::Encoded; }
  bool hasContents() const override { return true; }
  void markHasContents() override {}
  bool alphaHasContents() const override { return true; }
  void markAlphaHasContents() override {}
  void beginAccess(IrsBufAccess& record, const IgcRect& rect, IgcXY position, IrsSamplePtr& first,
                   IgcXY& incs) override;
  void beginAlphaAccess(IrsBufAccess& record, const IgcRect& rect, IgcXY position, IrsSamplePtr& first,
                        IgcXY& incs) override;
  void endAccess(IrsBufAccess& record) override;
  void endAlphaAccess(IrsBufAccess& record) override;
  const IrsPixelType& pixelType() const override { return ptD; }
  IgcXY dim() const override { return dimD; }
  ValueCase alphaValueCase() const override { return Irs::One; }
  void fillAlpha(const IgcRect& rect, const IrsSamples& alpha) override;
  void fillAlphaSample(const IgcRect& rect, const IrsSample& alpha) override;
  void fillAlphaOne() override;
  void fillAlphaZero() override;
  bool isRasterAccessible() const override { return false; }
  bool hasAlpha() const override { return false; }
  IgcSmartPointer<IrsBuf> alphaBuffer() override;
  void setAlphaBuffer(IrsBuf* alpha) override;
  IgcXY increments() const override { return incsD; }
  IgcXY alphaIncrements() const override;
  IgcSmartPointer<IrsBuf>& duplicate(IgcSmartPointer<IrsBuf>& out, const IrsRasSpec& spec) override;
  IgcSmartPointer<CvxColorSpace> colorSpace() const override { return {}; }
  int colorByteSize() const override;
  int byteSize() const override;
  // What the decoded raster occupies.
  int storedByteSize() const override;
  void fill(const IgcRect& rect, const IrsSamples& value) override;
  void setColormap(IrsBuf* colormap) override;
  IgcSmartPointer<IrsBuf> colormap() const override { return {}; }
  IgcSmartPointer<IgcBufBase> physicalBuffer() const override { return datastream({}); }
  void setAllocator(IgcSmartPointer<IgcAllocator>) override {}
  // The scan stream's allocator.
  IgcSmartPointer<IgcAllocator>& allocator() override { return allocD; }
  void flushHook() override {}
  void dumpAscii(std::ostream& os, const char* label) const override;
  std::ostream& dumpContents(std::ostream& os) const override;

  void writeSample(IgcPos position, const IrsSample& sample, int component) override;
  void writePixelValue(IgcPos position, const IrsSamples& value) override;
  void readSample(IgcPos position, IrsSample& sample, int component) const override;
  void readPixelValue(IgcPos position, IrsSamples& value) const override;
  void readSampleIndexed(IgcPos position, IrsSample& sample, int component) const override;
  void readPixelValueIndexed(IgcPos position, IrsSamples& value) const override;
  void writeAlphaSample(IgcPos position, const IrsSample& alpha) override;
  void readAlphaSample(IgcPos position, IrsSample& alpha) const override;
  void readAlphaSampleIndexed(IgcPos position, IrsSample& alpha) const override;

  // Decodes into a new standard buffer of this buffer's type, size and
  // increments, from the allocator.
  IgcSmartPointer<IrsBuf>& copyToRaster(IgcSmartPointer<IrsBuf>& out, IgcSmartPointer<IgcAllocator> allocator) override;

 private:
  IrsPixelType ptD;
  IgcXY dimD;
  IgcXY incsD;
  IgcSmartPointer<IgcBufBase> bufD;
  IgcSmartPointer<IgcBufBase> tabD;
  bool invertCmykD = false;
  IgcSmartPointer<IgcAllocator> allocD;
};

// A view of the description's rect over a new JPEG-encoded buffer for it.
IrsRas IrsCreateJpegRas(const IrsRasSpec& spec, IgcSmartPointer<IgcBufBase> scan, IgcSmartPointer<IgcBufBase> tables,
                        bool invertCmyk);

// The streams of a view's JPEG-encoded buffer; any other buffer raises
// IgcEx_LogicError "Operation requires Jpeg-encoded buffer".
IgcSmartPointer<IgcBufBase> IrsJpegDatastream(const IrsRasConst& view, IgcSmartPointer<IgcAllocator> allocator);
IgcSmartPointer<IgcBufBase> IrsJpegScanStream(const IrsRasConst& view);
IgcSmartPointer<IgcBufBase> IrsJpegTablesStream(const IrsRasConst& view);
