/*
 * Feeds libjpeg from a file in buffered blocks, starting at a given offset. position_ is the file
 * offset just after the buffered bytes, not the decoder's own place.
 */
#include "IgcFf/IgcFfJpegSourceFile.h"

#include <algorithm>

#include "IgcIo/IgcIoException.h"

IgcSmartPointer<IgcFfJpegSourceFile> IgcFfJpegSourceFile::create(IgcFileRaw* file, std::int64_t offset) {
  return IgcSmartPointer<IgcFfJpegSourceFile>(new IgcFfJpegSourceFile(file, offset));
}

IgcJpegSrc* IgcFfJpegSourceFile::clone(j_decompress_ptr) {
  // Unread bytes are subtracted to find the decoder's place: position_ 4096 with 96 unread gives
  // 4000.
  return new IgcFfJpegSourceFile(file_.get(), position_ - static_cast<std::int64_t>(mgr()->bytes_in_buffer));
}

bool IgcFfJpegSourceFile::fillInputBuffer(j_decompress_ptr) {
  if (!buffer_) buffer_ = IgcBufBase::create(IgcBufSpec(kBufferSize, 8));
  const std::int64_t n = std::min<std::int64_t>(file_->size() - position_, kBufferSize);
  if (n <= 0) {
    IgcString path = file_->path().text();
    throw new IgcIoEx_Unexpected_EndOfFile(path.c_str(), IgcNewWhere("IgcFfJpeg_I", 360));
  }
  file_->read(buffer_->rwData(), static_cast<int>(n), position_);
  position_ += n;
  mgr()->next_input_byte = buffer_->data();
  mgr()->bytes_in_buffer = static_cast<std::size_t>(n);
  return true;
}

void IgcFfJpegSourceFile::skipInputData(j_decompress_ptr, long count) {
  if (count <= 0) return;
  const std::size_t c = std::min(static_cast<std::size_t>(count), mgr()->bytes_in_buffer);
  mgr()->next_input_byte += c;
  mgr()->bytes_in_buffer -= c;
  // The part beyond the buffer only moves position_: skipping 1000 with 300 buffered adds 700, and
  // the next fill reads there.
  position_ += static_cast<std::int64_t>(count) - static_cast<std::int64_t>(c);
}
