/*
 * Row, strip and tile requests all end in the same private decode, which is told only the buffer
 * and its size, so the sample argument has no effect.
 */
#pragma once
// NeXT 2-bit grey run lengths (32766), decoding only.
#include "IgcFf/IgcTiff/IgcTiffCompressor.h"

class IgcTiffCompressorNeXT : public IgcTiffCompressor {
 public:
  explicit IgcTiffCompressorNeXT(IgcTiffDir* dir) noexcept : IgcTiffCompressor(dir, "NeXT") {}
  bool preDecode() override { return true; }
  // Returns true with nothing to prepare, yet encode calls still go to the base class.
  bool preEncode() override { return true; }
  bool postEncode() override { return true; }
  bool decodeRow(unsigned char* buffer, std::int64_t size, int) override { return decode(buffer, size); }
  bool decodeStrip(unsigned char* buffer, std::int64_t size, int) override { return decode(buffer, size); }
  bool decodeTile(unsigned char* buffer, std::int64_t size, int) override { return decode(buffer, size); }

 private:
  bool decode(unsigned char* buffer, std::int64_t size);
};
