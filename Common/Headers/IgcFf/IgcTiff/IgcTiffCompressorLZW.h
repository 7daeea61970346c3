#pragma once
// LZW (5), with the horizontal predictor.
#include <memory>

#include "IgcFf/IgcTiff/IgcTiffCompressor.h"

class IgcTiffCompressorLZW : public IgcTiffCompressor {
 public:
  static constexpr int kTableSize = 5119;
  static constexpr int kHashSize = 9001;
  explicit IgcTiffCompressorLZW(IgcTiffDir* dir) noexcept : IgcTiffCompressor(dir, "LZW") {}
  ~IgcTiffCompressorLZW() override;
  bool preDecode() override;
  bool preEncode() override;
  bool postEncode() override;
  bool decodeRow(unsigned char* buffer, std::int64_t size, int sample) override;
  bool decodeStrip(unsigned char* buffer, std::int64_t size, int sample) override;
  bool decodeTile(unsigned char* buffer, std::int64_t size, int sample) override;
  bool encodeRow(const unsigned char* data, std::int64_t size, int sample) override;
  bool encodeStrip(const unsigned char* data, std::int64_t size, int sample) override;
  bool encodeTile(const unsigned char* data, std::int64_t size, int sample) override;

 private:
  struct Code {
    std::uint64_t bytes;   // the string's first eight bytes (fewer: zeros after)
    std::uint32_t where;   // the string's offset in the output of the call that made the entry
    std::uint16_t length;
    std::uint16_t prefix;  // code of the string without its last byte
  };
  static_assert(sizeof(Code) == 16);
  struct Hash {
    std::int32_t key;  // (byte << 12) | prefix, -1 empty
    std::uint16_t code;
  };
  bool decode(unsigned char* buffer, std::int64_t size);
  template <bool Compat>
  bool decodeCodes(unsigned char* buffer, std::int64_t size);
  // Writes bytes [from, to) of the string of code at out.
  void writeString(int code, int from, int to, unsigned char* out) const noexcept;
  bool encode(const unsigned char* data, std::int64_t size, std::int64_t rowSize);
  void putCode(unsigned code);
  void clearHash() noexcept;

  std::unique_ptr<Code[]> table_;
  std::unique_ptr<unsigned char[]> last_;  // each code's last byte
  std::unique_ptr<Hash[]> hash_;
  bool predictor_ = false;
  bool oldStyle_ = false;
  // Decoder state.
  int freeCode_ = 258;
  int width_ = 9;
  std::uint64_t bitBuf_ = 0;
  int bitCount_ = 0;
  int prevCode_ = -1;
  // A string still being written out when the buffer filled.
  int pendingCode_ = -1;
  int pendingDone_ = 0;
  // Encoder state.
  int encFree_ = 258;
  int encWidth_ = 9;
  int encLimit_ = 511;
  int encCode_ = -1;
  std::int64_t inCount_ = 0;
  std::int64_t outBits_ = 0;
  std::int64_t checkPoint_ = 10000;
  std::int64_t ratio_ = 0;
};
