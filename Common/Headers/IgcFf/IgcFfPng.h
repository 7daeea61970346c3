#pragma once
// The PNG codec over libpng: reads every PNG colour type (palette and gray
// expanded to 8 bits, 16-bit samples little-endian, palette transparency
// brought to 0 or 255, Adam7 files as one strip of the whole image) and
// writes gray, RGB, with or without alpha, or palette files.
//
// libpng's errors throw IgcFfEx_PngInternal through libpng's frames; the
// file's own read and write errors pass through unchanged. The rows libpng
// delivers are checked against the strip's rows before any is read, so a
// file whose transformations would widen its rows (a tRNS chunk in a gray or
// RGB file) is delivered with that transparency as its alpha plane.
//
// One thread at a time: the image file serialises calls on its codec.

#include <cstdint>

#include "IgcFf/IgcFfBase.h"

struct png_struct_def;
struct png_info_def;

class IgcFfPng : public IgcFfBase {
 public:
  // True when the file is longer than 7 bytes and its first 8 are the PNG
  // signature; any engine error while reading answers false.
  static bool detect(IgcFileRaw* file);
  // The pixel type a save of type writes: RGB16 or RGB (the CMYK group too,
  // then true: colour is lost), BW1 ... BW16 by bits per sample, RGB for
  // every other group. An unpremultiplied type is first replaced by its
  // partner; a type without one (indexed, matte) raises.
  static bool mapSavePixelType(IrsPixelType& type);

  IgcFfPng();
  ~IgcFfPng() override;

  // Reads the header and describes the image in the bag (locked after);
  // options may hold IgcKey_ImageDoAlpha (absent: true).
  void openRead(IgcFileRaw* file, const IgcBag* options);
  // The next strip: min(rowsPerCall, rows left) rows of the whole width in
  // the codec's pixel type, with an alpha plane when the image has alpha and
  // alpha is wanted. An interlaced image comes as one strip of every row.
  // After the last row the next call starts again at the top (the file is
  // read again from its start).
  IrsRas readRows();

  // Writes the header of a new file for the image the options describe
  // (pixel type, size, resolution, colour map, alpha, transparent index).
  void openWrite(IgcFileRaw* file, const IgcBag* options);
  // Every row of the strip, top to bottom; strips come in order from the
  // top and span the image's width.
  void writeRows(const IrsRasConst& strip);
  // Ends the file.
  void writeEnd();

  int rowsPerCall() const noexcept { return rowsPerCall_; }
  void setRowsPerCall(int rows) noexcept { rowsPerCall_ = rows > 0 ? rows : 1; }

 private:
  // libpng's callbacks; the codec is their pointer.
  static void onReadError(png_struct_def* png, const char* message);
  static void onWriteError(png_struct_def* png, const char* message);
  static void onWarning(png_struct_def* png, const char* message);
  static void onRead(png_struct_def* png, unsigned char* data, std::size_t length);
  static void onWrite(png_struct_def* png, unsigned char* data, std::size_t length);
  [[noreturn]] void raise(const char* message, const char* doing) const;

  // A read structure over the file from its start, its header read and its
  // transformations set; the first time (describe) the bag is filled.
  void startReading(bool describe);
  void release() noexcept;

  png_struct_def* png_ = nullptr;
  png_info_def* info_ = nullptr;
  std::int32_t rowsDone_ = 0;
  std::int32_t rowsPerCall_ = 64;
  std::int64_t readPos_ = 0;
  bool interlaced_ = false;
  bool writing_ = false;
  // Reading: samples per pixel libpng delivers (colour, then alpha).
  int colorSamples_ = 0;
  bool deliverAlpha_ = false;
  // Writing: the transparent index, the palette flag, the colour map and
  // transparency table in use, and the rows written so far.
  int transIndex_ = -1;
  bool paletteIsCreated_ = false;
  IrsRas colorMap_;
  IrsRas paletteTrans_;
  std::int32_t rowsWritten_ = 0;
};
