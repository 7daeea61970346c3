/*
 * Row and strip requests share one private decode that sees only the buffer and its size, whatever
 * sample is asked for.
 */
#pragma once
// ThunderScan 4-bit grey (32809), decoding of rows and strips only.
#include "IgcFf/IgcTiff/IgcTiffCompressor.h"

class IgcTiffCompressorThunderScan : public IgcTiffCompressor {
 public:
  explicit IgcTiffCompressorThunderScan(IgcTiffDir* dir) noexcept : IgcTiffCompressor(dir, "ThunderScan") {}
  bool preDecode() override { return true; }
  bool preEncode() override { return true; }
  bool postEncode() override { return true; }
  bool decodeRow(unsigned char* buffer, std::int64_t size, int) override { return decode(buffer, size); }
  // With no decodeTile override beside it, a tile request runs the base class version instead.
  bool decodeStrip(unsigned char* buffer, std::int64_t size, int) override { return decode(buffer, size); }

 private:
  bool decode(unsigned char* buffer, std::int64_t size);
};
