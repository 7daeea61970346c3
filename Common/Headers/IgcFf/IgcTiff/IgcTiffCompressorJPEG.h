#pragma once
// JPEG (7): each strip or tile is a JPEG stream. The quantisation and Huffman
// tables sit either once in the directory's JPEGTables field (the streams are
// then abbreviated) or in every stream. YCbCr data is converted by libjpeg:
// RGB samples in and out.
#include <memory>

#include "Igc/IgcBuf.h"
#include "IgcFf/IgcTiff/IgcTiffCompressor.h"

class IgcJpegCompressor;
class IgcJpegDecompressor;

class IgcTiffCompressorJPEG : public IgcTiffCompressor {
 public:
  IgcTiffCompressorJPEG(IgcTiffDir* dir, bool forEncoding);
  ~IgcTiffCompressorJPEG() override;

  bool preDecode() override;
  bool preEncode() override;
  bool postEncode() override;
  bool decodeRow(unsigned char* buffer, std::int64_t size, int) override { return decode(buffer, size); }
  bool decodeStrip(unsigned char* buffer, std::int64_t size, int) override { return decode(buffer, size); }
  bool decodeTile(unsigned char* buffer, std::int64_t size, int) override { return decode(buffer, size); }
  bool encodeRow(const unsigned char* data, std::int64_t size, int) override { return encode(data, size); }
  bool encodeStrip(const unsigned char* data, std::int64_t size, int) override { return encode(data, size); }
  bool encodeTile(const unsigned char* data, std::int64_t size, int) override { return encode(data, size); }

  // Whether this encoder wrote the directory's JPEGTables.
  bool madeTables() const noexcept { return madeTables_; }

 private:
  void setupDecode();
  void setupEncode();
  bool decode(unsigned char* buffer, std::int64_t size);
  bool encode(const unsigned char* data, std::int64_t size);
  // The stream's expected width and height for the current strip or tile.
  void unitSize(std::int64_t& width, std::int64_t& height) const noexcept;
  // JPEGTables, made by the first encoder that finds it missing.
  void shareTables();

  int photometric_ = 0;
  int h_ = 1;
  int v_ = 1;
  std::int64_t bytesPerLine_ = 0;
  std::int64_t height_ = 0;
  int quality_ = 75;
  int tablesMode_ = 3;
  bool madeTables_ = false;
  IgcSmartPointer<IgcBufBase> tables_;  // the decoder's reference to JPEGTables
  std::unique_ptr<IgcJpegDecompressor> d_;
  std::unique_ptr<IgcJpegCompressor> c_;
};
