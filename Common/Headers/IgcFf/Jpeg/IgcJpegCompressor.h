#pragma once
// A libjpeg compressor with the engine's error handling (IgcJpegObject) and
// destinations. Whatever the coding (fixed or optimised Huffman tables,
// sequential or progressive), the frame's quantization tables go out in one
// DQT segment and each scan's Huffman tables in one DHT segment: libjpeg
// writes a segment a table, and between start() and the end of finish() its
// output passes through a tap that joins the segments it writes back to back.
// The tables-only stream keeps a segment a table.

#include <cstddef>
#include <cstdint>

#include <cstdio>

#include <jpeglib.h>

#include "IgcFf/Jpeg/IgcJpegDst.h"
#include "IgcFf/Jpeg/IgcJpegObject.h"

class IgcJpegCompressor final : public IgcJpegObject {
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
  // One marker segment (after start, before the first row): the code and
  // its data of at most 65533 bytes (libjpeg writes the length).
  void writeMarker(int code, const std::uint8_t* data, std::size_t size);
  int nextRow() const noexcept { return static_cast<int>(cinfo_.next_scanline); }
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

  // The tap: libjpeg writes into its buffer; the bytes are parsed as marker
  // segments and entropy-coded data and passed on to the destination
  // installed before it, DQT and DHT segments that follow one another joined.
  struct Tap {
    jpeg_destination_mgr pub;  // first: libjpeg's dest points here while tapped
    jpeg_destination_mgr* out = nullptr;
    enum State : unsigned char { Between, Code, Length1, Length2, Body, Scan, ScanFF } state = Between;
    bool joinBody = false;
    unsigned code = 0, pendingCode = 0;
    std::size_t length = 0, left = 0, pendingBytes = 0;
    std::uint8_t buf[4096];
    std::uint8_t pending[4096];  // the joined bodies

    void install(j_compress_ptr cinfo) noexcept;
    void feed(j_compress_ptr cinfo, const std::uint8_t* p, std::size_t n);
    void startMarker(j_compress_ptr cinfo, unsigned b);
    void flushPending(j_compress_ptr cinfo);
    void emit(j_compress_ptr cinfo, const std::uint8_t* p, std::size_t n);
    static boolean emptyEntry(j_compress_ptr cinfo);
    static void termEntry(j_compress_ptr cinfo);
  };

  jpeg_compress_struct cinfo_;
  Tap tap_;
};
