#pragma once
// A libjpeg decompressor with the engine's error handling (IgcJpegObject),
// sources, colour spaces, ICC markers and restart points. libjpeg's memory
// is bounded (kMaxMemory): a decode that would need more, such as the whole
// coefficient image of a huge progressive frame, is refused with libjpeg's
// "Backing store not supported" before it allocates.
//
// Restart points stand in for copies of a decoder state: a point records the
// next output row and the output settings; resuming makes a fresh
// decompressor on a fresh source over the same data and skips to that row
// (entropy decoding only), after which it yields the same rows as the
// decompressor that made the point.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <cstdio>

#include <jpeglib.h>

#include "IgcFf/Jpeg/IgcJpegColorSpace.h"
#include "IgcFf/Jpeg/IgcJpegObject.h"
#include "IgcFf/Jpeg/IgcJpegSrc.h"

struct IgcJpegRestartPoint {
  int row = 0;  // the next output row
  IgcJpegColorSpace jpegSpace = IgcJpegColorSpace::Unknown;
  IgcJpegColorSpace outSpace = IgcJpegColorSpace::Unknown;
  bool fancyUpsampling = false;
  int scaleDenom = 1;
  bool fastDct = false;
};

class IgcJpegDecompressor final : public IgcJpegObject {
 public:
  // The most memory libjpeg may take for one decode.
  static constexpr long kMaxMemory = 1L << 30;

  // Installs src (which takes its self reference).
  explicit IgcJpegDecompressor(IgcJpegSrc* src);
  ~IgcJpegDecompressor();

  // Reads the markers up to the first scan. An image is required.
  void readHeader();
  // Reads a stream that may hold tables only (an abbreviated tables-only
  // datastream): true when it did; its tables stay for the next stream
  // read from the same source, which starts anew with readHeader().
  bool readTables();
  int width() const noexcept { return static_cast<int>(cinfo_.image_width); }
  int height() const noexcept { return static_cast<int>(cinfo_.image_height); }
  int components() const noexcept { return cinfo_.num_components; }
  IgcJpegColorSpace jpegColorSpace() const noexcept { return jpegSpace_; }
  // CMYK or YCCK data with an Adobe marker: its samples are stored inverted.
  bool adobeInverted() const noexcept;
  bool progressive() const noexcept { return cinfo_.progressive_mode != 0; }
  // ICC profile APP2 markers: whether one was seen, and each one's data
  // (identifier and sequence bytes included), in file order.
  bool iccSeen() const noexcept { return iccSeen_; }
  const std::vector<std::vector<std::uint8_t>>& iccChunks() const noexcept { return icc_; }

  // Settings, before start(). The JPEG space may be set to one of the
  // engine's spaces, which libjpeg cannot guess from the markers.
  void setJpegColorSpace(IgcJpegColorSpace s) noexcept { jpegSpace_ = s; }
  void setOutputColorSpace(IgcJpegColorSpace s) noexcept { outSpace_ = s; }
  void setFancyUpsampling(bool on) noexcept { fancy_ = on; }
  void setScaleDenom(int denom) noexcept { scaleDenom_ = denom; }
  // libjpeg's fast integer DCT (JDCT_IFAST) instead of its default.
  void setFastDct(bool on) noexcept { fastDct_ = on; }
  // Keeps the markers of that code (APPn, COM) for markers(), whole.
  void saveMarkers(int code);
  jpeg_saved_marker_ptr markers() const noexcept { return cinfo_.marker_list; }

  // Starts decoding: checks the colour spaces ("Bogus JPEG colorspace",
  // "Unsupported color conversion request") and computes the output size.
  void start();
  int outputWidth() const noexcept { return static_cast<int>(cinfo_.output_width); }
  int outputHeight() const noexcept { return static_cast<int>(cinfo_.output_height); }
  int outputComponents() const noexcept { return outComponents_; }
  int nextRow() const noexcept { return static_cast<int>(cinfo_.output_scanline); }

  // Refuses, before anything is decoded or written, an output of another
  // size or component count: IgcEx_LogicError "Illegal operation attempted
  // on encoded buffer".
  void expect(int width, int height, int components) const;
  // Decodes up to `rows` rows into dst (rows `stride` bytes apart, dstBytes
  // bytes in all); returns the rows decoded. A destination too small for
  // them is refused as expect() does, before anything is written.
  int readRows(std::uint8_t* dst, std::ptrdiff_t stride, int rows, std::size_t dstBytes);
  // Skips rows without colour conversion or IDCT (at most to the end).
  int skipRows(int rows);
  // Ends the decode (reads to EOI).
  void finish();

  IgcJpegRestartPoint restartPoint() const noexcept;
  // A decompressor on src (a fresh source at the start of the same data)
  // whose next row is the point's; libjpeg errors throw through thrower when
  // one is given.
  static std::unique_ptr<IgcJpegDecompressor> resume(IgcJpegSrc* src, const IgcJpegRestartPoint& point,
                                                     LibraryErrorThrower thrower = nullptr);

  // Warnings libjpeg has emitted (premature end, corrupt data, ...).
  long warnings() const noexcept { return alive() ? cinfo_.err->num_warnings : warnings_; }
  // Those of them that mean missing or unreadable image data
  // (IgcJpegMeansLostData), and the text of the first.
  long lostDataWarnings() const noexcept { return err_.lostData; }
  const char* lostDataText() const noexcept { return err_.lostDataText; }
  // An estimate of the bytes libjpeg holds for this decode, from its geometry.
  std::size_t totalSpace() const noexcept;
  j_decompress_ptr cinfo() noexcept { return &cinfo_; }

 private:
  // Keeps the warning count and gives up the engine source.
  void detach() noexcept override;
  static boolean app2Processor(j_decompress_ptr cinfo);

  jpeg_decompress_struct cinfo_;
  bool started_ = false;
  bool iccSeen_ = false;
  bool merged_ = false;
  long warnings_ = 0;
  IgcJpegColorSpace jpegSpace_ = IgcJpegColorSpace::Unknown;
  IgcJpegColorSpace outSpace_ = IgcJpegColorSpace::Unknown;
  bool fancy_ = false;
  int scaleDenom_ = 1;
  bool fastDct_ = false;
  int outComponents_ = 0;
  std::vector<std::vector<std::uint8_t>> icc_;
  std::vector<std::uint8_t> row_;  // unconverted samples of the engine's spaces
};
