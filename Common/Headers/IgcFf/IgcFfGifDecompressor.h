#pragma once
// The GIF reader: the first image of a GIF file (87a or 89a), its colour
// table (the local one over the global one) and the transparent index of a
// graphic control block in front of it, decoded in strips of rows from the
// top. An interlaced image is decoded whole when opened and delivered in
// display order. A copy continues decoding independently from the point
// where it was taken (copies share the file, the decoded interlaced image
// and the alpha lookup).
//
// Everything the file says is untrusted: colour and alpha lookups have 256
// entries whatever the table holds (entries the table lacks are black and
// opaque; indices above 255, which only minimum code sizes above 8 give,
// read as index 0), the decoder's stack is bounded, and the interlaced
// image's size is checked before it is allocated.

#include <cstdint>
#include <memory>
#include <vector>

#include "Igc/IgcRefCount.h"
#include "IgcFf/IgcFfFileBuffered__.h"
#include "IgcFf/IgcFfGif.h"

class IgcFfGifDecompressor : public IgcFfGif {
 public:
  // The largest interlaced image held whole, in pixels.
  static constexpr std::int64_t kMaxInterlacedPixels = std::int64_t{1} << 28;

  // Parses the file up to the image data (and decodes an interlaced image);
  // options may hold IgcKey_ImageDoAlpha (absent: true). The bag then
  // describes the image and is locked.
  IgcFfGifDecompressor(IgcFileRaw* file, const IgcBag* options);
  IgcFfGifDecompressor(const IgcFfGifDecompressor& other);
  IgcFfGifDecompressor& operator=(const IgcFfGifDecompressor&) = delete;
  ~IgcFfGifDecompressor() override;

  // The next strip of rowsPerCall rows (fewer at the bottom), full width, in
  // image coordinates, of the codec's pixel type, with an alpha plane when
  // the image has alpha and alpha is wanted. After the last row the next
  // call starts again at the top.
  IrsRas readRows();

 private:
  [[noreturn]] void corrupt(IgcException* cause = nullptr) const;
  unsigned char readByte();
  void readBytes(void* dest, int count);
  void skipSubBlocks();
  void skipLabelled();
  IrsRas readColorTable(int entries);
  // One data sub-block into the bit buffer behind its two carried bytes.
  int readSubBlock();
  void startDecoder();
  void resetCodes();
  int nextCode();
  int nextIndex();
  // count indices into out.
  void decodeRow(unsigned char* out, int count);

  // The LZW decoder's state.
  unsigned char bits_[260] = {};
  std::int32_t lastByte_ = 2;
  std::int32_t lastBit_ = 0;
  std::int32_t curBit_ = 0;
  bool done_ = false;
  std::uint8_t minCodeSize_ = 0;
  std::int32_t clearCode_ = 0;
  std::int32_t endCode_ = 0;
  std::int32_t codeSize_ = 0;
  std::int32_t nextCode_ = 0;
  std::int32_t codeLimit_ = 0;
  bool fresh_ = true;
  std::int32_t oldCode_ = 0;
  std::int32_t firstCode_ = 0;
  std::vector<std::uint16_t> prefix_;
  std::vector<std::uint8_t> suffix_;
  std::vector<std::uint8_t> stack_;
  std::int32_t stackDepth_ = 0;

  bool interlaced_ = false;
  std::shared_ptr<const std::vector<std::uint8_t>> image_;  // interlaced: every index, stored order
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t rowsDone_ = 0;
  std::int32_t pass2Start_ = 0;
  std::int32_t pass3Start_ = 0;
  std::int32_t pass4Start_ = 0;
  std::int32_t outRow_ = 0;
  std::int64_t filePos_ = 0;
  std::int64_t dataStart_ = 0;
  // 256 entries each: the colours (r, g, b) and the alpha of every index.
  std::shared_ptr<const std::vector<std::uint8_t>> colors_;
  std::shared_ptr<const std::vector<std::uint8_t>> alpha_;
  std::int32_t transIndex_ = -1;
  IgcSmartPointer<IgcFfFileBuffered__> in_;
};
