/*
 * Links libjpeg's destination callbacks to a file: encoded bytes collect in a buffer between
 * initDestination and termDestination.
 */
#pragma once
// A JPEG data destination that appends to a file in pieces of 4096 bytes.

#include <cstdint>

#include "Igc/IgcBuf.h"
#include "Igc/IgcRefCount.h"
#include "IgcFf/Jpeg/IgcJpegDst.h"
#include "IgcIo/IgcFileRaw.h"

class IgcFfJpegDestFile : public IgcJpegDst {
 public:
  static constexpr int kBufferSize = 4096;

  static IgcSmartPointer<IgcFfJpegDestFile> create(IgcFileRaw* file);
  explicit IgcFfJpegDestFile(IgcFileRaw* file) : file_(file) {}

  void initDestination(j_compress_ptr cinfo) override;
  // libjpeg calls this with the buffer completely full; its pointer and free count may be stale
  // then, so all kBufferSize bytes count.
  bool emptyOutputBuffer(j_compress_ptr cinfo) override;
  // jpeg_finish_compress calls this, an abort does not; the last, usually partial, piece is still
  // pending here.
  void termDestination(j_compress_ptr cinfo) override;

  IgcFileRaw* file() const noexcept { return file_.get(); }

 private:
  void append(int bytes);

  IgcSmartPointer<IgcFileRaw> file_;
  IgcSmartPointer<IgcBufBase> buffer_;
};
