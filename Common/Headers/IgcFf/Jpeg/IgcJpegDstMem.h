#pragma once
// A data destination into a growing memory block.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "IgcFf/Jpeg/IgcJpegDst.h"

class IgcJpegDstMem : public IgcJpegDst {
 public:
  explicit IgcJpegDstMem(std::size_t initial = 65536) : initial_(initial < 64 ? 64 : initial) {}

  void initDestination(j_compress_ptr cinfo) override;
  bool emptyOutputBuffer(j_compress_ptr cinfo) override;
  void termDestination(j_compress_ptr cinfo) override;

  // The bytes written so far (complete after the compression finished).
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  std::size_t size() const noexcept { return size_; }
  std::vector<std::uint8_t> take();

 private:
  std::size_t initial_;
  std::vector<std::uint8_t> bytes_;
  std::size_t size_ = 0;
};
