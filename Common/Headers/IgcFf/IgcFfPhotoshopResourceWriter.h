#pragma once
// Writer of a sequence of Photoshop "8BIM" image resource blocks from the
// values the codecs fill in: resolution, the clipping path and up to five
// other paths (in unit coordinates), the alpha channel's name and display
// information, and the ICC profile. The base formats; its subclasses only
// take bytes (a region of an open file, a memory buffer).

#include <cstdint>

#include "Igc/IgcBuf.h"
#include "Igc/IgcPath.h"
#include "Igc/IgcRefCount.h"
#include "IgcFf/IgcFfImageProps.h"
#include "IgcFf/IgcFf_Types.h"
#include "IgcIo/IgcFileRaw.h"

class IgcFfPhotoshopResourceWriter : public IgcRefCount, public IgcEndian {
 public:
  static constexpr int embeddedPathCount = 5;

  IgcFfPhotoshopResourceWriter();
  ~IgcFfPhotoshopResourceWriter() override;
  IgcFfPhotoshopResourceWriter(const IgcFfPhotoshopResourceWriter&) = delete;
  IgcFfPhotoshopResourceWriter& operator=(const IgcFfPhotoshopResourceWriter&) = delete;

  // The byte sink: the container's framing before and after the resources,
  // and the resources' bytes; each returns the bytes written.
  virtual std::int32_t beginBlock() = 0;
  virtual std::int32_t endBlock() = 0;
  virtual std::int32_t write(std::int32_t n, const unsigned char* bytes) = 0;

  // The bytes writeAll passes to write (framing not counted).
  std::int32_t totalSize() const;
  // Writes every item that has content, framed; returns every byte written.
  std::int32_t writeAll();

  // The values, filled by the codecs before writing.
  IgcPath clipPath_;  // its name is the path's own name
  double clipPathFlatness_ = 0;
  IgcPath embeddedPaths_[embeddedPathCount];
  double resolution_[2] = {0, 0};
  alphaChannelParams alphaChannel_ = alphaChannelParams::defaults();
  IgcSmartPointer<IgcBufBase> iccProfile_;

 private:
  std::int32_t writeBytes(const unsigned char* bytes, std::int64_t n);
  std::int32_t writeHeader(unsigned id, const char* name, std::uint32_t size);
  std::int32_t writePath(unsigned id, const IgcPath& path);
  bool writesDisplayInfo() const noexcept;
};

// Writes at a file offset that moves on with each write.
class IgcFfBinaryFilePhotoshopResourceWriter : public IgcFfPhotoshopResourceWriter {
 public:
  IgcFfBinaryFilePhotoshopResourceWriter(IgcFileRaw* file, std::int64_t offset);
  ~IgcFfBinaryFilePhotoshopResourceWriter() override;

  std::int32_t beginBlock() override { return 0; }
  std::int32_t endBlock() override { return 0; }
  std::int32_t write(std::int32_t n, const unsigned char* bytes) override;

 private:
  IgcSmartPointer<IgcFileRaw> file_;
  std::int64_t offset_;
};

// Writes into a buffer of known length; a write that does not fit throws
// IgcFfEx_PhotoshopBufferOverflow and copies nothing.
class IgcFfMemoryPhotoshopResourceWriter : public IgcFfPhotoshopResourceWriter {
 public:
  explicit IgcFfMemoryPhotoshopResourceWriter(IgcSmartPointer<IgcBufBase> buffer);
  ~IgcFfMemoryPhotoshopResourceWriter() override;

  void setBuffer(IgcSmartPointer<IgcBufBase> buffer);
  std::int32_t beginBlock() override { return 0; }
  std::int32_t endBlock() override { return 0; }
  std::int32_t write(std::int32_t n, const unsigned char* bytes) override;
  std::int64_t written() const noexcept { return written_; }

 private:
  IgcSmartPointer<IgcBufBase> buffer_;
  std::int64_t written_ = 0;
};

// Pixel coordinates to the resources' unit coordinates, and back.
IgcPath IgcFfPhotoshopPathNormalize(const IgcPath& path, double width, double height);
IgcPath IgcFfPhotoshopPathDenormalize(const IgcPath& path, double width, double height);
