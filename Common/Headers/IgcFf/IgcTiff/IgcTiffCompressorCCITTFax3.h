#pragma once
// The CCITT coders: Group 3 (T.4, one- or two-dimensional), Group 4 (T.6)
// and the modified Huffman run lengths aligned on bytes (RLE) or 16-bit words
// (RLE/W). Bilevel rows, most significant bit first, 1 black. The coders read
// and write bits through the bit-order table themselves (FillOrder).

#include <vector>

#include "IgcFf/IgcTiff/IgcTiffCompressor.h"
#include "IgcFf/IgcTiff/IgcTiffDir.h"

class IgcTiffCompressorCCITTFax3 : public IgcTiffCompressor {
 public:
  // Mode bits.
  enum : int { kNoRtc = 1, kNoEol = 2, kByteAlign = 4, kWordAlign = 8 };

  explicit IgcTiffCompressorCCITTFax3(IgcTiffDir* dir) noexcept : IgcTiffCompressorCCITTFax3(dir, "CCITT Group3", 1) {}
  bool preDecode() override;
  bool preEncode() override;
  bool postEncode() override;
  bool decodeRow(unsigned char* buffer, std::int64_t size, int) override { return decodeRows(buffer, size); }
  bool decodeStrip(unsigned char* buffer, std::int64_t size, int) override { return decodeRows(buffer, size); }
  bool decodeTile(unsigned char* buffer, std::int64_t size, int) override { return decodeRows(buffer, size); }
  bool encodeRow(const unsigned char* data, std::int64_t size, int) override { return encodeRows(data, size); }
  bool encodeStrip(const unsigned char* data, std::int64_t size, int) override { return encodeRows(data, size); }
  bool encodeTile(const unsigned char* data, std::int64_t size, int) override { return encodeRows(data, size); }

  // K of two-dimensional Group 3 encoding (0 when one-dimensional): rows
  // coded two-dimensionally after each one-dimensional row are maxK - 1.
  int maxK() const noexcept { return maxK_; }

 protected:
  IgcTiffCompressorCCITTFax3(IgcTiffDir* dir, const char* name, int mode) noexcept
      : IgcTiffCompressor(dir, name, true, mode) {}
  bool group4() const noexcept { return dir_->compression.value() == 4; }

 private:
  void setupState();
  bool decodeRows(unsigned char* buffer, std::int64_t size);
  bool encodeRows(const unsigned char* data, std::int64_t size);
  // Decoding.
  int peekBits(int n);
  void skipBits(int n) noexcept;
  bool atEnd() const noexcept;
  bool syncToEol();
  void decode1D(std::vector<int>& runs);
  void decode2D(std::vector<int>& runs);
  // The run starting at from; a run past the row is a bad code word of the mode ("1D" or "2D").
  int decodeRun(bool black, int from, const char* mode);
  void decodeUncompressed(std::vector<int>& changes, int& a0, bool& black);
  [[noreturn]] void badCode(const char* what, int x);
  // Encoding.
  void putBits(unsigned bits, int length);
  void putRun(int run, bool black);
  void putEol();
  void encode1D(const unsigned char* row);
  void encode2D(const unsigned char* row, const unsigned char* ref);
  void flushBits();

  std::int64_t rowBytes_ = 0;
  int rowPixels_ = 0;
  bool twoD_ = false;       // T4Options bit 0 (always for Group 4)
  bool nextIs2D_ = false;
  bool fillBits_ = false;   // T4Options bit 2
  int k_ = 0;
  int maxK_ = 0;
  const unsigned char* order_ = nullptr;
  // Decoder bit reader over the raw data.
  std::uint64_t bitBuf_ = 0;
  int bitCount_ = 0;
  // Changing elements of the reference row and of the current row.
  std::vector<int> ref_;
  std::vector<int> cur_;
  std::vector<unsigned char> refRow_;  // encoder's reference row
  // Encoder bit writer.
  std::uint32_t outBuf_ = 0;
  int outBits_ = 0;
  std::int64_t outStart_ = 0;  // raw count at the start of the unit
};

class IgcTiffCompressorCCITTFax4 : public IgcTiffCompressorCCITTFax3 {
 public:
  explicit IgcTiffCompressorCCITTFax4(IgcTiffDir* dir) noexcept : IgcTiffCompressorCCITTFax3(dir, "CCITT Group4", 3) {}
};

class IgcTiffCompressorCCITTRLE : public IgcTiffCompressorCCITTFax3 {
 public:
  explicit IgcTiffCompressorCCITTRLE(IgcTiffDir* dir) noexcept : IgcTiffCompressorCCITTFax3(dir, "CCITT RLE", 7) {}
};

class IgcTiffCompressorCCITTRLEW : public IgcTiffCompressorCCITTFax3 {
 public:
  explicit IgcTiffCompressorCCITTRLEW(IgcTiffDir* dir) noexcept : IgcTiffCompressorCCITTFax3(dir, "CCITT RLE/W", 11) {}
};
