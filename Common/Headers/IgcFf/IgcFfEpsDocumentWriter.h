#pragma once
// Writes one raster EPS file: a plain EPS file, the composite of a DCS set
// or one of its separation plates. The constructor writes the whole header
// (DSC comments, Photoshop resources, ICC profile, the prolog that draws the
// image, the clipping path); bands then follow in order from the top as
// binary bytes, hexadecimal text or JPEG data in ASCII base-85 text; finish
// (or the destructor) closes the PostScript. Every write is positioned: the
// writer keeps the offset of its next byte and never rereads the file.
//
// Hexadecimal text runs in lines of 64 digits over the whole data, whatever
// the band heights, so the byte count written before the data is always the
// length of the text.
#include <cstdint>
#include <memory>
#include <string>

#include "Igc/IgcBag.h"
#include "Igc/IgcBuf.h"
#include "Igc/IgcPath.h"
#include "IgcFf/IgcFfEps.h"
#include "IgcFf/Jpeg/IgcJpegCompressor.h"
#include "IgcIo/IgcFileRaw.h"
#include "Irs/IrsPixelType.h"
#include "Irs/IrsRas.h"

class IgcFfEpsDocumentWriter {
 public:
  static constexpr int kEmbeddedPaths = 5;

  // props: the file's options and image description. A composite's
  // plateNames (four, null for a plate it does not name) go into its plate
  // comments.
  IgcFfEpsDocumentWriter(IgcFileRaw* file, const IgcBag* props, bool isDcsComposite, bool isPlate,
                         const IgcString* plateNames = nullptr);
  IgcFfEpsDocumentWriter(const IgcFfEpsDocumentWriter&) = delete;
  IgcFfEpsDocumentWriter& operator=(const IgcFfEpsDocumentWriter&) = delete;
  // Finishes the PostScript unless done, when the file is writable and alive.
  ~IgcFfEpsDocumentWriter();

  // Routes by the raster's scale: 1 or the composite's down-sample scale to
  // the image data, the preview scale to the preview.
  void writeRaster(const IrsRasConst& ras);
  // One band, full width, the next rows from the top.
  void writeImageRows(const IrsRasConst& ras);
  // The preview, one raster at the preview scale, after all image data: ends
  // the PostScript, appends the raster as a TIFF (transparent outside the
  // clipping path, when there is one) and fills in the binary header.
  void writeTiffPreview(const IrsRasConst& ras);
  // Once: the end of the image data, the PostScript's end and the trailer.
  void finish();
  bool finished() const noexcept { return finished_; }
  // The end of the PostScript (the preview's offset) once finished.
  std::int64_t position() const noexcept { return position_; }

  IgcSmartPointer<IgcBag> props() const { return props_; }
  IgcSmartPointer<IgcFileRaw> file() const;
  std::int64_t writeText(const char* text, std::int64_t pos);
  std::int64_t writeText(const std::string& text, std::int64_t pos) { return writeText(text.c_str(), pos); }
  void setRowsPerCall(int n) noexcept { rowsPerCall_ = n; }
  int rowsPerCall() const noexcept { return rowsPerCall_; }
  IrsPixelType pixelType() const noexcept { return pixelType_; }
  const IgcPath& clipPath() const noexcept { return clipPath_; }
  bool hasTiffPreview() const noexcept { return hasTiffPreview_; }
  double tiffScale() const noexcept { return tiffScale_; }
  bool compositeHasImage() const noexcept { return compositeHasImage_; }

  // The JPEG quality of an encoding: 4 gives 85, 5 95, 6 100, others 75.
  static int jpegQuality(int encoding) noexcept;
  // The bytes of the "%%BeginBinary:" count of binary or hexadecimal data.
  std::int64_t dataByteCount() const noexcept;

 private:
  void begin(const IgcString* plateNames);
  std::int64_t writeComments(std::int64_t pos, const IgcString* plateNames);
  std::int64_t writeResources(std::int64_t pos);
  std::int64_t writeIccProfile(std::int64_t pos);
  std::int64_t writeProlog(std::int64_t pos);
  std::int64_t writeClipPath(std::int64_t pos);
  std::string beginImageProc() const;
  void writeHex(const unsigned char* bytes, std::int64_t n);
  bool hasImage() const noexcept { return !isDcsComposite_ || compositeHasImage_; }

  std::unique_ptr<IgcJpegCompressor> jpeg_;
  IgcSmartPointer<IgcJpegDst> jpegDst_;
  int rowsPerCall_ = 64;
  int width_ = 0, height_ = 0;
  int channels_ = 1;
  bool planar_ = false;
  int blockSize_ = 1;
  int encoding_ = 2;
  double llx_ = 0, lly_ = 0;
  double xDpi_ = 72, yDpi_ = 72;
  IrsPixelType pixelType_;
  IgcSmartPointer<IgcFileRaw> file_;
  IgcSmartPointer<IgcBag> props_;
  std::int64_t position_ = 0;
  std::int64_t rowBytes_ = 0;
  int rowsWritten_ = 0;
  int hexLine_ = 0;  // digits on the current hexadecimal line
  std::string creator_, title_;
  bool finished_ = false;
  bool isDcsComposite_ = false;
  bool isPlate_ = false;
  bool compositeHasImage_ = false;
  bool hasTiffPreview_ = false;
  bool writeLikePhotoshop_ = false;
  double downSampleScale_ = 1;
  double tiffScale_ = 2;
  std::int64_t countPos_ = 0;
  IgcPath clipPath_;
  IgcPath embeddedPaths_[kEmbeddedPaths];
  IgcSmartPointer<IgcBufBase> iccProfile_;
  IrsRas previewRas_;  // the image rows so far, for a preview at scale 1
};
