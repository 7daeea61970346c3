/*
 * Collects compressed output in memory, in an IgcBufBase block or in bytes_, as blocks_ chooses.
 * initDestination offers the whole store to libjpeg, emptyOutputBuffer doubles it when full, and
 * termDestination works out the size written. That size must be known before take, which cuts the
 * result to it.
 */
#include "IgcFf/Jpeg/IgcJpegDstMem.h"

#include "Igc/IgcException.h"

IgcJpegDstMem::IgcJpegDstMem(const IgcBufSpec& spec) : initial_(0), blocks_(true), spec_(spec) {
  if (spec_.count_ <= 0) spec_.init(4096, 8);
  spec_.allocator_ = spec.allocator_;
}

IgcSmartPointer<IgcJpegDstMem> IgcJpegDstMem::create(const IgcBufSpec& spec) {
  return IgcSmartPointer<IgcJpegDstMem>(new IgcJpegDstMem(spec));
}

void IgcJpegDstMem::initDestination(j_compress_ptr) {
  if (blocks_) {
    if (!block_) block_ = IgcBufBase::create(spec_);
    size_ = 0;
    mgr()->next_output_byte = block_->rwData();
    mgr()->free_in_buffer = static_cast<std::size_t>(block_->byteLength());
    return;
  }
  bytes_.resize(initial_);
  size_ = 0;
  mgr()->next_output_byte = bytes_.data();
  mgr()->free_in_buffer = bytes_.size();
}

// libjpeg calls this with the whole buffer full.
bool IgcJpegDstMem::emptyOutputBuffer(j_compress_ptr) {
  if (blocks_) {
    const int used = block_->byteLength();
    // The doubled length must fit an int: 0x3fffffff gives 0x7ffffffe, one more would overflow.
    if (used > 0x3fffffff) throw new IgcEx_Overflow(IgcNewWhere("IgcJpegDstMem", __LINE__));
    block_ = block_->copyResized(used * 2);
    // The storage may have moved, so the pointer is taken afresh; 4096 full bytes become 8192,
    // with writing resumed at offset 4096.
    mgr()->next_output_byte = block_->rwData() + used;
    mgr()->free_in_buffer = static_cast<std::size_t>(block_->byteLength() - used);
    return true;
  }
  const std::size_t used = bytes_.size();
  bytes_.resize(used * 2);
  mgr()->next_output_byte = bytes_.data() + used;
  mgr()->free_in_buffer = bytes_.size() - used;
  return true;
}

void IgcJpegDstMem::termDestination(j_compress_ptr) {
  if (blocks_) {
    // The free count is the unused tail: 8192 bytes with 3000 free give 5192.
    size_ = static_cast<std::size_t>(block_->byteLength()) - mgr()->free_in_buffer;
    block_->setCount(static_cast<int>(size_));
    return;
  }
  size_ = bytes_.size() - mgr()->free_in_buffer;
}

IgcSmartPointer<IgcBufBase> IgcJpegDstMem::takeBuffer() {
  IgcSmartPointer<IgcBufBase> out = block_;
  block_.release();
  size_ = 0;
  return out;
}

IgcJpegDstMem::Buffer IgcJpegDstMem::take() {
  Buffer out = std::move(bytes_);
  out.resize(size_);
  bytes_.clear();
  size_ = 0;
  return out;
}
