#pragma once
// Deflate (8 and 32946): zlib-format streams, each unit one whole-buffer
// call of libdeflate (level 6 when encoding), with Predictor 2 both ways.
#include "IgcFf/IgcTiff/IgcTiffCompressor.h"

class IgcTiffCompressorDeflate : public IgcTiffCompressor {
 public:
  explicit IgcTiffCompressorDeflate(IgcTiffDir* dir) noexcept : IgcTiffCompressor(dir, "Deflate") {}
  bool preDecode() override { return true; }
  bool preEncode() override { return true; }
  bool postEncode() override { return true; }
  bool decodeRow(unsigned char* buffer, std::int64_t size, int) override { return decode(buffer, size, size); }
  bool decodeStrip(unsigned char* buffer, std::int64_t size, int sample) override;
  bool decodeTile(unsigned char* buffer, std::int64_t size, int sample) override;
  bool encodeRow(const unsigned char* data, std::int64_t size, int) override { return encode(data, size, size); }
  bool encodeStrip(const unsigned char* data, std::int64_t size, int) override {
    return encode(data, size, unitRowSize());
  }
  bool encodeTile(const unsigned char* data, std::int64_t size, int) override {
    return encode(data, size, unitRowSize());
  }

 private:
  bool decode(unsigned char* buffer, std::int64_t size, std::int64_t rowSize);
  // Inflates the raw data into exactly size bytes.
  bool inflateInto(unsigned char* buffer, std::int64_t size);
  bool encode(const unsigned char* data, std::int64_t size, std::int64_t rowSize);
};
