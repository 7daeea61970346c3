#pragma once
// The JPEG buffer encoder: a raster view compressed into a view of the same
// rect over a new JPEG-encoded buffer, with a scan stream and, unless a
// complete stream is asked for, a tables stream that completes it. Each
// encoding has its own compressor, destinations and copies; any number of
// threads may encode at once.

#include <memory>

#include "Igc/IgcAllocator.h"
#include "Igc/IgcBuf.h"
#include "IgcFf/Jpeg/IgcJpegCompressor.h"
#include "IgcFf/Jpeg/IgcJpegDstMem.h"
#include "Irs/IrsRas.h"

struct IrsBuf_JpegParams {
  int quality = 75;
  bool completeStream = false;  // the scan carries its tables; no tables stream
  bool progressive = false;
  bool invertCmyk = false;      // a "CMYK" source is inverted before encoding
  IgcSmartPointer<IgcBufBase> tables;  // the encoder's own tables stream

  IrsBuf_JpegParams() = default;
  // A caller's tables stream is never used: the copy leaves it out.
  IrsBuf_JpegParams(const IrsBuf_JpegParams& o)
      : quality(o.quality), completeStream(o.completeStream), progressive(o.progressive), invertCmyk(o.invertCmyk) {}
  IrsBuf_JpegParams& operator=(const IrsBuf_JpegParams& o) {
    quality = o.quality;
    completeStream = o.completeStream;
    progressive = o.progressive;
    invertCmyk = o.invertCmyk;
    tables.release();
    return *this;
  }
};

class IrsBuf_JpegCompressor {
 public:
  IrsBuf_JpegCompressor(const IrsBuf_JpegParams& params, IgcSmartPointer<IgcAllocator> allocator);
  ~IrsBuf_JpegCompressor();
  IrsBuf_JpegCompressor(const IrsBuf_JpegCompressor&) = delete;
  IrsBuf_JpegCompressor& operator=(const IrsBuf_JpegCompressor&) = delete;

  // The scan destination: a first block of that many bytes (4096 for 0),
  // doubled whenever it fills.
  void openDestination(int bytes);
  // Compresses the view; returns the frozen scan stream.
  IgcSmartPointer<IgcBufBase> encode(const IrsRasConst& view);
  // The tables stream made by encode (null for a complete stream).
  const IgcSmartPointer<IgcBufBase>& tables() const noexcept { return params_.tables; }

 private:
  void makeTables(bool rgb);

  std::unique_ptr<IgcJpegCompressor> c_;
  IgcSmartPointer<IgcJpegDstMem> dst_;
  IrsBuf_JpegParams params_;
  IgcSmartPointer<IgcAllocator> allocator_;
};

// The first block of the scan destination: the stored size times 1/3 (quality
// 100 and above), 1/4 (85 to 99), 1/7 (75 to 84) or 1/10 (below 75).
int IrsJpegFirstBlockSize(int storedByteSize, int quality);

// A view of the source's rect, pixel type and scale over a new JPEG-encoded
// buffer. Only "BW", "WB", "RGB" and "CMYK" are encoded (the premultiplied
// form of the source's type must be its own codable type); an encoded
// source is decoded first. Others raise IgcEx_Unsupported "Unexpected IrsPixeltype".
IrsRas IrsJpegEncode(const IrsRasConst& source, const IrsBuf_JpegParams& params,
                     IgcSmartPointer<IgcAllocator> allocator = {});

// The type a pixel type is stored as: its premultiplied form's colour group's
// "RGB", "CMYK", "WB" (the WB family) or "BW" (other mono types); "RGB" for
// any other group.
void IrsJpegCodableType(IrsPixelType& pixelType);

// The four samples of every pixel of a "CMYK" or "CMYKU" view become 255 - v.
void IrsInvertCmyk(IrsRas view);
