#pragma once
// Parser of a sequence of Photoshop "8BIM" image resource blocks, as PSD,
// EPS, JPEG and TIFF files carry them. The base parses; its subclasses only
// hand out bytes (a region of an open file, a memory buffer).
//
// The data is untrusted: a block whose data is shorter than what its handler
// needs is skipped whole, a block whose size passes the end of the sequence
// ends the parse before anything is allocated, and any end of data or read
// failure ends the parse quietly with what was read so far. No query throws
// because of bad resource data.
//
// Paths are delivered in unit coordinates: x a fraction of the image width,
// y of the image height.

#include <atomic>
#include <cstdint>

#include "Igc/IgcBuf.h"
#include "Igc/IgcMutex.h"
#include "Igc/IgcPath.h"
#include "Igc/IgcRefCount.h"
#include "IgcFf/IgcFfImageProps.h"
#include "IgcFf/IgcFf_Types.h"
#include "IgcIo/IgcFileRaw.h"

class IgcFfPhotoshopResourceReader : public IgcRefCount, public IgcEndian {
 public:
  static constexpr int embeddedPathCount = 5;

  IgcFfPhotoshopResourceReader();
  ~IgcFfPhotoshopResourceReader() override;
  IgcFfPhotoshopResourceReader(const IgcFfPhotoshopResourceReader&) = delete;
  IgcFfPhotoshopResourceReader& operator=(const IgcFfPhotoshopResourceReader&) = delete;

  // The byte source.
  // Back to the start of the sequence.
  virtual void restart() = 0;
  // Does nothing in the file and memory sources.
  virtual void release() {}
  // The length of the sequence in bytes.
  virtual std::int64_t totalLength() = 0;
  // The next chunk of bytes (at least one); throws at the end of the data.
  virtual void nextChunk(std::int64_t& count, const unsigned char*& bytes) = 0;
  // Drops the next n bytes without handing them out.
  virtual void consume(std::int64_t n) = 0;

  // The queries parse the sequence on their first call.
  IgcPath clipPath();
  IgcSmartPointer<IgcBufBase> iptcRecord();
  // Position of the thumbnail's JPEG data (its 0xFF 0xD8) from the start of
  // the sequence; -1 when none.
  std::int32_t thumbnailOffset();
  // Horizontal and vertical; both 0 when absent.
  void resolution(double& horizontal, double& vertical);
  alphaChannelParams alphaChannel();
  // Copies the embedded paths; does not parse (call a query first).
  void embeddedPaths(IgcPath out[embeddedPathCount]) const;

  // Read directly by the codecs after a query.
  double clipPathFlatness_ = 0;
  std::int32_t pathCount_ = 0;
  IgcSmartPointer<IgcBufBase> iccProfile_;
  bool thumbnailNewFormat_ = false;

 private:
  void parse();
  void parseLocked();
  void readBlocks();
  unsigned readByte();
  void read(unsigned char* out, std::int64_t n);
  unsigned read16();
  std::uint32_t read32();
  void skip(std::int64_t n);
  IgcPath readPathRecords(std::int64_t count, const char* name);

  std::atomic<bool> parsed_{false};
  IgcMutex lock_{"(unknown)"};
  IgcPath clipPath_;
  IgcPath embeddedPaths_[embeddedPathCount];
  IgcSmartPointer<IgcBufBase> iptcRecord_;
  std::int32_t thumbnailOffset_ = -1;
  double resolution_[2] = {0, 0};
  alphaChannelParams alphaChannel_ = alphaChannelParams::defaults();

  // Byte-reading state: the rest of the current chunk and the bytes
  // consumed since the start of the sequence.
  std::int64_t chunkLeft_ = 0;
  const unsigned char* chunk_ = nullptr;
  std::int64_t position_ = 0;
};

// The sequence at [start, start + length) of an open file.
class IgcFfBinaryFilePhotoshopResourceReader : public IgcFfPhotoshopResourceReader {
 public:
  IgcFfBinaryFilePhotoshopResourceReader(IgcFileRaw* file, std::int64_t length, std::int64_t start);
  ~IgcFfBinaryFilePhotoshopResourceReader() override;

  void restart() override { offset_ = start_; }
  std::int64_t totalLength() override { return length_; }
  // IgcIoEx_Unexpected_EndOfFile with the file's path past the end.
  void nextChunk(std::int64_t& count, const unsigned char*& bytes) override;
  void consume(std::int64_t n) override { offset_ += n; }

 private:
  static constexpr int bufferSize = 1024;
  IgcSmartPointer<IgcFileRaw> file_;
  std::int64_t start_;
  std::int64_t length_;
  std::int64_t offset_;
  IgcSmartPointer<IgcBufBase> buffer_;
};

// The whole sequence in one memory buffer.
class IgcFfMemoryPhotoshopResourceReader : public IgcFfPhotoshopResourceReader {
 public:
  explicit IgcFfMemoryPhotoshopResourceReader(IgcSmartPointer<IgcBufBase> buffer);
  ~IgcFfMemoryPhotoshopResourceReader() override;

  void restart() override { handedOut_ = 0; }
  std::int64_t totalLength() override;
  // The whole buffer after a restart; then IgcFfEx_PhotoshopUnexpectedEndOfBuffer.
  void nextChunk(std::int64_t& count, const unsigned char*& bytes) override;
  void consume(std::int64_t n) override { handedOut_ += n; }

 private:
  IgcSmartPointer<IgcBufBase> buffer_;
  std::int64_t handedOut_ = 0;
};
