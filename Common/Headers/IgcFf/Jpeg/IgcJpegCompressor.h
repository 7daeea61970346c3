#pragma once
// A libjpeg compressor with the engine's error handling and destinations.
// With fixed Huffman tables and a single sequential scan, the frame's
// quantization tables go out in one DQT segment and its Huffman tables in
// one DHT segment. Errors are handled as IgcJpegObject says.

#include <cstddef>
#include <cstdint>

#include <cstdio>

#include <jpeglib.h>

#include "IgcFf/Jpeg/IgcJpegDst.h"
#include "IgcFf/Jpeg/IgcJpegObject.h"

class IgcJpegCompressor : public IgcJpegObject {
 public:
  // Installs dst (which takes its self reference).
  explicit IgcJpegCompressor(IgcJpegDst* dst);
  ~IgcJpegCompressor();

  // The input image and libjpeg's defaults for it (in space: libjpeg's
  // gray, RGB, YCbCr or CMYK).
  void setImage(int width, int height, int components, J_COLOR_SPACE inSpace);
  void setQuality(int quality, bool forceBaseline = true);
  // Sampling factors of the first component (the others 1 x 1).
  void setLumaSampling(int h, int v) noexcept;
  void setRestartRows(int rows) noexcept { cinfo_.restart_in_rows = rows; }
  void setAdobeMarker(bool on) noexcept { cinfo_.write_Adobe_marker = on ? TRUE : FALSE; }
  // Marks every table as written (true) or to be written (false).
  void suppressTables(bool suppress);
  // libjpeg's progressive scan script.
  void setProgressive();

  void start();
  // Without all tables: those marked sent (jpeg_suppress_tables) are left
  // out of the stream (an abbreviated stream).
  void start(bool writeAllTables);
  // Writes `rows` rows from src (rows `stride` bytes apart).
  void writeRows(const std::uint8_t* src, std::ptrdiff_t stride, int rows);
  void finish();
  // libjpeg's tables-only stream (SOI, tables, EOI), one segment a table.
  void writeTables();

  j_compress_ptr cinfo() noexcept { return &cinfo_; }

 private:
  // Every destination installed (a tables destination over the image's)
  // gives up its self reference.
  void detach() noexcept override;
  void writeCombinedTables();

  jpeg_compress_struct cinfo_;
};
