#pragma once
// A libjpeg compressor with the engine's error handling and destinations.
// With fixed Huffman tables and a single sequential scan, the frame's
// quantization tables go out in one DQT segment and its Huffman tables in
// one DHT segment. Every libjpeg error destroys the compressor and throws
// IgcEx_LogicError; the object may then only be destroyed.

#include <cstddef>
#include <cstdint>

#include <cstdio>

#include <jpeglib.h>

#include "IgcFf/Jpeg/IgcJpegDst.h"
#include "IgcFf/Jpeg/IgcJpegError.h"

class IgcJpegCompressor {
 public:
  // Installs dst (which takes its self reference).
  explicit IgcJpegCompressor(IgcJpegDst* dst);
  ~IgcJpegCompressor();
  IgcJpegCompressor(const IgcJpegCompressor&) = delete;
  IgcJpegCompressor& operator=(const IgcJpegCompressor&) = delete;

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

  bool alive() const noexcept { return alive_; }
  void destroy() noexcept;
  j_compress_ptr cinfo() noexcept { return &cinfo_; }

 private:
  template <class F>
  auto guarded(F&& f) -> decltype(f());
  [[noreturn]] void fail();
  void checkAlive() const;
  void writeCombinedTables();

  IgcJpegErrorMgr err_;
  jpeg_compress_struct cinfo_;
  bool alive_ = false;
};
