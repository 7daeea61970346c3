#pragma once
// The coder of one strip or tile: made by the directory for one read or
// write and deleted afterwards. Decoders read from the raw buffer (the unit's
// encoded bytes) straight into the caller's buffer; encoders fill the raw
// buffer, which grows in memory, and the directory stores the whole unit with
// one transfer at the end (so concurrent tile writes never interleave).

#include <cstdint>
#include <vector>

class IgcTiff;
class IgcTiffDir;

class IgcTiffCompressor {
 public:
  IgcTiffCompressor(IgcTiffDir* dir, const char* name, bool ordersBits = false, int mode = 0) noexcept;
  virtual ~IgcTiffCompressor();
  IgcTiffCompressor(const IgcTiffCompressor&) = delete;
  IgcTiffCompressor& operator=(const IgcTiffCompressor&) = delete;

  virtual bool preDecode() = 0;
  virtual bool preEncode() = 0;
  virtual bool postEncode() = 0;
  virtual void close() {}
  virtual void cleanup() {}
  virtual bool decodeRow(unsigned char* buffer, std::int64_t size, int sample);
  virtual bool encodeRow(const unsigned char* data, std::int64_t size, int sample);
  virtual bool decodeStrip(unsigned char* buffer, std::int64_t size, int sample);
  virtual bool encodeStrip(const unsigned char* data, std::int64_t size, int sample);
  virtual bool decodeTile(unsigned char* buffer, std::int64_t size, int sample);
  virtual bool encodeTile(const unsigned char* data, std::int64_t size, int sample);
  virtual bool seek(std::uint32_t row);

  // The factory: null without a Compression field, for 1, 6 and unknown values.
  static IgcTiffCompressor* createCompressor(IgcTiffDir* dir, bool forEncoding);
  static IgcTiffCompressor* newDecoder(IgcTiffDir* dir) { return createCompressor(dir, false); }
  static IgcTiffCompressor* newEncoder(IgcTiffDir* dir) { return createCompressor(dir, true); }
  // IgcTiffEx_Unsupported "Unsupported compression scheme." for a value not known.
  static void checkCompression(int value);

  void startReadStrip(int strip);
  void startReadTile(int tile);
  void startStrip(int strip);
  void startTile(int tile);
  void setupWriteBuffer();
  void growRawBuffer(std::int64_t n);
  // Makes room for at least n more encoded bytes (the data stays in memory).
  void flushData(std::int64_t n = 1);
  // Decodes from the given bytes (tests and fuzzing): the raw buffer becomes
  // a copy and the cursor its start.
  void setRawData(const unsigned char* data, std::int64_t n);

  static const unsigned char* bitOrderTable(bool reverse) noexcept;
  static void reverseBits(unsigned char* data, std::int64_t n) noexcept;

  const char* name() const noexcept { return name_; }
  bool ordersBits() const noexcept { return ordersBits_; }
  int mode() const noexcept { return mode_; }
  IgcTiffDir* dir() const noexcept { return dir_; }
  // The encoded bytes waiting (encoding) or left (decoding).
  const unsigned char* rawData() const noexcept { return raw_.data(); }
  std::int64_t rawCount() const noexcept { return rawCc_; }
  // The encoded bytes, moved out of the coder (which is left with none).
  std::vector<unsigned char> takeRawData();
  std::int32_t currentRow() const noexcept { return row_; }
  int currentStrip() const noexcept { return strip_; }
  int currentTile() const noexcept { return tile_; }
  void setCurrentStrip(int s) noexcept { strip_ = s; }
  void setCurrentTile(int t) noexcept { tile_ = t; }
  // Whether the decoded samples are in host order already (the predictor
  // reversed them, or the scheme delivers bytes): the directory then leaves
  // them as they are. The directory's own swab setting is never changed by a
  // decoder, so decoders of one directory may run at once.
  bool deliversHostOrder() const noexcept { return hostOrder_; }
  // Whether FillOrder differs from the file's native order.
  bool fillOrderReversed() const noexcept;

 protected:
  // "IgcTiff (<file>): <name> <unit> decoding is not implemented".
  [[noreturn]] void notImplemented(const char* what, const char* unit) const;
  // The predictor of Predictor 2 (8 and 16 bits); false for Predictor 1.
  bool setupPredictor();
  void accumulate(unsigned char* data, std::int64_t n, std::int64_t rowSize) const noexcept;
  void difference(unsigned char* data, std::int64_t n, std::int64_t rowSize) const noexcept;
  // The differences of data written to out (data is left as it is).
  void differenceInto(unsigned char* out, const unsigned char* data, std::int64_t n,
                      std::int64_t rowSize) const noexcept;
  // The differences of data in a private copy (a buffer kept by the thread up
  // to 16 MB, else the coder's own), valid until the next call; data is left as it is.
  const unsigned char* differenced(const unsigned char* data, std::int64_t n, std::int64_t rowSize);
  // The row size used by row-framed coders: tileRowSize when tiled, else scanlineSize.
  std::int64_t unitRowSize() const noexcept;

  IgcTiffDir* dir_;
  IgcTiff* file_;
  const char* name_;
  bool ordersBits_;
  int mode_;
  std::vector<unsigned char> raw_;
  unsigned char* rawCp_ = nullptr;
  std::int64_t rawCc_ = 0;
  std::int32_t row_ = -1;
  int strip_ = -1;
  int tile_ = -1;
  // Predictor state.
  int predStride_ = 0;
  int predBits_ = 0;
  bool predSwap_ = false;
  bool hostOrder_ = false;
  std::vector<unsigned char> differencedBig_;
};
