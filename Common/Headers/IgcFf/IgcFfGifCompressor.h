#pragma once
// The GIF writer: one image (version "87a", a global colour table, an
// optional graphic control block for the transparent index), LZW-coded with
// a hashed string table, strips handed in order from the top.

#include <cstdint>
#include <vector>

#include "IgcFf/IgcFfGif.h"

class IgcFfGifCompressor : public IgcFfGif {
 public:
  // Writes everything in front of the image data for the image the options
  // describe: pixel type, colour map (absent or empty: a 6 x 6 x 6 cube),
  // size, interlacing, dither type, transparent index, palette flag. A size
  // beyond 65535 or a map of more than 256 entries is refused with
  // IgcFfEx_GifUnsupported before anything is written.
  IgcFfGifCompressor(IgcFileRaw* file, const IgcBag* options);
  ~IgcFfGifCompressor() override;

  // Converts the strip to colour indices and codes them. Strips come in
  // order from the top and span the width; with interlacing, one strip of
  // the whole image at (0, 0).
  void writeRows(const IrsRasConst& strip);
  // Ends the coded data and the file.
  void writeTrailer();

 private:
  void startEncoder();
  void compress(const std::uint8_t* data, std::int64_t count);
  void emit(int code);
  void put(const void* data, std::int64_t count);
  void flushOut();
  // Colour indices of the strip (in its rows' order) into out.
  void toIndices(const IrsRasConst& strip, std::vector<std::uint8_t>& out);

  std::uint8_t bytes_[256 + 8] = {};
  std::int32_t bitCount_ = 0;
  std::vector<std::uint16_t> hashPrefix_;
  std::vector<std::uint16_t> hashCode_;
  std::vector<std::uint8_t> hashSuffix_;
  std::int32_t clearCode_ = 256;
  std::int32_t endCode_ = 257;
  std::int32_t codeSize_ = 9;
  std::int32_t codeLimit_ = 512;
  std::int32_t nextCode_ = 258;
  std::int16_t prefix_ = 0;
  bool fresh_ = true;
  std::int64_t filePos_ = 0;

  IrsRas colorMap_;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t rowsWritten_ = 0;
  std::int32_t transIndex_ = -1;
  bool paletteIsCreated_ = false;
  bool interlace_ = false;
  int ditherType_ = -1;
  // Bytes waiting for one write at filePos_.
  std::vector<std::uint8_t> out_;
};
