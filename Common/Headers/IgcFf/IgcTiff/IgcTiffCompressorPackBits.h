/*
 * Converts between raw bytes and PackBits runs in both directions, keeping a row length as the
 * only state of its own.
 */
#pragma once
// PackBits (32773).
#include "IgcFf/IgcTiff/IgcTiffCompressor.h"

class IgcTiffCompressorPackBits : public IgcTiffCompressor {
 public:
  explicit IgcTiffCompressorPackBits(IgcTiffDir* dir) noexcept : IgcTiffCompressor(dir, "PackBits") {}
  bool preDecode() override { return true; }
  bool preEncode() override;
  bool postEncode() override { return true; }
  bool decodeRow(unsigned char* buffer, std::int64_t size, int sample) override;
  bool decodeStrip(unsigned char* buffer, std::int64_t size, int sample) override;
  bool decodeTile(unsigned char* buffer, std::int64_t size, int sample) override;
  bool encodeRow(const unsigned char* data, std::int64_t size, int sample) override;
  bool encodeStrip(const unsigned char* data, std::int64_t size, int sample) override;
  bool encodeTile(const unsigned char* data, std::int64_t size, int sample) override;

 private:
  // In this scheme a header byte of 2 precedes 3 literal bytes, while -2 repeats the next byte 3
  // times.
  bool decode(unsigned char* out, std::int64_t size);
  bool encodeRows(const unsigned char* data, std::int64_t size);
  void encodeUnit(const unsigned char* data, std::int64_t n);
  // Zero in a new coder; TIFF packs each row separately, so runs must not cross this length.
  std::int64_t rowSize_ = 0;
};
