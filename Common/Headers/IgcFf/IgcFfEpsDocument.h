#pragma once
// One PostScript document of an EPS file (the composite, or one separation
// plate of a DCS set) and its read cursor. The constructor reads the DSC
// comments, the "%ImageData" line, the Photoshop resources and the ICC
// profile; readBand then delivers the raster data band by band from the top,
// binary, hexadecimal or JPEG in ASCII base-85 text.
//
// Everything in the file is untrusted: header lines are read in bounded
// pieces and parsed without fixed-size conversions, sizes are checked and
// computed in 64 bits before anything is allocated, and the data a band needs
// must lie in the file; a malformed document ends in IgcFfEpsEx_NotEps,
// IgcFfEpsEx_FileCorrupt or IgcFfEpsEx_Unsupported.
#include <cstdint>
#include <memory>
#include <string>

#include "Igc/IgcAllocator.h"
#include "Igc/IgcBag.h"
#include "Igc/IgcBuf.h"
#include "Igc/IgcPath.h"
#include "Igc/IgcString.h"
#include "IgcFf/IgcFfEps.h"
#include "IgcFf/IgcFfEpsFileReader__.h"
#include "IgcFf/Jpeg/IgcJpegDecompressor.h"
#include "IgcIo/IgcFileRaw.h"
#include "Irs/IrsPixelType.h"
#include "Irs/IrsRas.h"

class IgcFfEpsDocument {
 public:
  static constexpr int kLineLength = 256;
  static constexpr int kMaxSide = 1 << 20;
  static constexpr int kMaxPadChannels = 16;
  static constexpr int kEmbeddedPaths = 5;

  IgcFfEpsDocument(IgcFileRaw* file, std::int64_t base, int bufferSize);
  // The state of other at its next band: shares the bag, the file and the
  // clip path; its own line reader and, for JPEG data, its own decoder
  // positioned at other's next row.
  IgcFfEpsDocument(const IgcFfEpsDocument& other);
  IgcFfEpsDocument& operator=(const IgcFfEpsDocument&) = delete;
  ~IgcFfEpsDocument();

  // The next band of at most rowsPerCall rows in the document's pixel type;
  // an empty view after the last row.
  IrsRas readBand(const IgcSmartPointer<IgcAllocator>& allocator = {});

  IgcSmartPointer<IgcBag> props() const { return props_; }
  const IgcPath& clipPath() const noexcept { return clipPath_; }
  const IgcPath& embeddedPath(int i) const noexcept { return embeddedPaths_[i]; }
  int width() const noexcept { return width_; }
  int height() const noexcept { return height_; }
  int depth() const noexcept { return depth_; }
  int channels() const noexcept { return channels_; }
  int encoding() const noexcept { return encoding_; }
  int rowsPerCall() const noexcept { return rowsPerCall_; }
  void setRowsPerCall(int n) noexcept { rowsPerCall_ = n < 1 ? 1 : n; }
  double xDpi() const noexcept { return xDpi_; }
  double yDpi() const noexcept { return yDpi_; }
  IrsPixelType pixelType() const noexcept { return pixelType_; }
  bool hasTiffPreview() const noexcept { return hasTiffPreview_; }
  const IgcString& creator() const noexcept { return creator_; }
  // The name a DCS comment gives a plate (null when none) and, for a plate
  // inside this file, its offset (else 0).
  const char* plateName(int plate) const noexcept { return plateName_[plate].c_str(); }
  std::int64_t plateOffset(int plate) const noexcept { return plateOffset_[plate]; }
  bool namesPlate() const noexcept;
  IgcSmartPointer<IgcFileRaw> file() const { return file_; }
  std::int64_t dataStart() const noexcept { return dataStart_; }

 private:
  void parse();
  void scanHeader(std::int64_t& pos, std::string& imageData);
  void parsePlateComment(const char* line);
  void parseBoundingBox(const char* text);
  void parseImageData(const char* line);
  void readPhotoshopResources(std::int64_t pos);
  void readIccProfile(std::int64_t pos);
  void findDataStart(std::int64_t pos);
  void startJpeg();
  IgcSmartPointer<IgcJpegSrc> jpegSource() const;
  void release() noexcept;

  void readBinary(IrsRas& ras, int rows);
  void readHex(IrsRas& ras, int rows);
  void spread(IrsRas& ras, int rows, const unsigned char* stored) const;
  IrsRas readJpegBand(const IgcSmartPointer<IgcAllocator>& allocator);

  [[noreturn]] void corrupt(const char* reason, IgcException* cause = nullptr) const;
  [[noreturn]] void unsupported(const char* feature) const;
  [[noreturn]] void notEps(IgcException* cause = nullptr) const;
  std::string path() const;

  IgcSmartPointer<IgcBag> props_;
  std::unique_ptr<IgcJpegDecompressor> jpeg_;
  IgcSmartPointer<IgcFfEpsFileReader__> lineReader_;
  int bufferSize_ = 4096;
  int rowsPerCall_ = 64;
  int width_ = 0, height_ = 0, depth_ = 0, mode_ = 0, padChannels_ = 0, blockSize_ = 0;
  int encoding_ = 1;
  double llx_ = 0, lly_ = 0, urx_ = 0, ury_ = 0;
  double xDpi_ = 0, yDpi_ = 0;
  std::int64_t dataStart_ = 0;
  int rowsRead_ = 0;
  std::int64_t dataPos_ = 0;
  std::int64_t rowBytes_ = 0;
  int channels_ = 0;
  std::int64_t fileLength_ = 0;
  std::string dataStartText_;
  IgcPath clipPath_;
  IgcPath embeddedPaths_[kEmbeddedPaths];
  IrsPixelType pixelType_;
  IgcSmartPointer<IgcFileRaw> file_;
  IgcString plateName_[IgcFfEps::PlateCount];
  std::int64_t plateOffset_[IgcFfEps::PlateCount] = {};
  std::int64_t base_ = 0;
  bool hasTiffPreview_ = false;
  bool boxKnown_ = false;
  IgcString creator_;
  IgcSmartPointer<IgcBufBase> iccProfile_;
};
