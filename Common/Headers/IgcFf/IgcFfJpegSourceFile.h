#pragma once
// A JPEG data source over a file from an offset, read in pieces of 4096
// bytes at explicit offsets. The file ending before the stream does is the
// file's end-of-file error (no end-of-image marker is invented); skips past
// the buffer move the offset without reading.

#include <cstdint>

#include "Igc/IgcBuf.h"
#include "Igc/IgcRefCount.h"
#include "IgcFf/Jpeg/IgcJpegSrc.h"
#include "IgcIo/IgcFileRaw.h"

class IgcFfJpegSourceFile : public IgcJpegSrc {
 public:
  static constexpr int kBufferSize = 4096;

  static IgcSmartPointer<IgcFfJpegSourceFile> create(IgcFileRaw* file, std::int64_t offset);
  IgcFfJpegSourceFile(IgcFileRaw* file, std::int64_t offset) : file_(file), position_(offset) {}

  // A new source over the same file at the first byte this one has not
  // handed to libjpeg, with an empty window.
  IgcJpegSrc* clone(j_decompress_ptr copy) override;
  void initSource(j_decompress_ptr) override {}
  bool fillInputBuffer(j_decompress_ptr cinfo) override;
  void skipInputData(j_decompress_ptr cinfo, long count) override;
  void termSource(j_decompress_ptr) override {}

  IgcFileRaw* file() const noexcept { return file_.get(); }
  // The file offset of the next byte to load.
  std::int64_t position() const noexcept { return position_; }

 private:
  IgcSmartPointer<IgcFileRaw> file_;
  std::int64_t position_;
  IgcSmartPointer<IgcBufBase> buffer_;
};
