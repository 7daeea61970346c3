/*
 * Collects libjpeg's output in a fixed buffer and appends it to a file whenever the buffer fills
 * and once more at the end.
 */
#include "IgcFf/IgcFfJpegDestFile.h"

IgcSmartPointer<IgcFfJpegDestFile> IgcFfJpegDestFile::create(IgcFileRaw* file) {
  return IgcSmartPointer<IgcFfJpegDestFile>(new IgcFfJpegDestFile(file));
}

void IgcFfJpegDestFile::initDestination(j_compress_ptr) {
  buffer_ = IgcBufBase::create(IgcBufSpec(kBufferSize, 8));
  mgr()->next_output_byte = buffer_->rwData();
  mgr()->free_in_buffer = kBufferSize;
}

void IgcFfJpegDestFile::append(int bytes) {
  if (bytes > 0) file_->appendSync(buffer_->data(), bytes, 0, 0);
}

bool IgcFfJpegDestFile::emptyOutputBuffer(j_compress_ptr) {
  // libjpeg requires the whole buffer to be written here, whatever free_in_buffer says.
  append(kBufferSize);
  mgr()->next_output_byte = buffer_->rwData();
  mgr()->free_in_buffer = kBufferSize;
  return true;
}

void IgcFfJpegDestFile::termDestination(j_compress_ptr) {
  // Only the used part is written, and append() ignores a count of zero.
  append(kBufferSize - static_cast<int>(mgr()->free_in_buffer));
  // Nothing is pending any more.
  mgr()->next_output_byte = buffer_->rwData();
  mgr()->free_in_buffer = kBufferSize;
}
