#pragma once
// A data source over bytes in memory (not copied: they must outlive the
// source and its clones). Past the end it warns "Premature end of JPEG file"
// and supplies an EOI marker, so a stream cut short ends as if it had one.

#include <cstddef>
#include <cstdint>

#include "IgcFf/Jpeg/IgcJpegSrc.h"

class IgcJpegSrcMem : public IgcJpegSrc {
 public:
  IgcJpegSrcMem(const void* data, std::size_t size) noexcept;

  IgcJpegSrc* clone(j_decompress_ptr copy) override;
  void initSource(j_decompress_ptr cinfo) override;
  bool fillInputBuffer(j_decompress_ptr cinfo) override;
  void skipInputData(j_decompress_ptr cinfo, long count) override;
  void termSource(j_decompress_ptr cinfo) override;

  // A new source over the same bytes, at their start.
  IgcJpegSrcMem* rewound() const;
  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};
