#include "IgcFf/Jpeg/IgcJpegDstMem.h"

void IgcJpegDstMem::initDestination(j_compress_ptr) {
  bytes_.resize(initial_);
  size_ = 0;
  mgr()->next_output_byte = bytes_.data();
  mgr()->free_in_buffer = bytes_.size();
}

// libjpeg calls this with the whole buffer full.
bool IgcJpegDstMem::emptyOutputBuffer(j_compress_ptr) {
  const std::size_t used = bytes_.size();
  bytes_.resize(used * 2);
  mgr()->next_output_byte = bytes_.data() + used;
  mgr()->free_in_buffer = bytes_.size() - used;
  return true;
}

void IgcJpegDstMem::termDestination(j_compress_ptr) {
  size_ = bytes_.size() - mgr()->free_in_buffer;
}

IgcJpegDstMem::Buffer IgcJpegDstMem::take() {
  Buffer out = std::move(bytes_);
  out.resize(size_);
  bytes_.clear();
  size_ = 0;
  return out;
}
