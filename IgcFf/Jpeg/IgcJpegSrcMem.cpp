/*
 * Feeds libjpeg from one block of memory, which is not copied and must outlive the source. When
 * the data runs out, a warning is raised and a made-up EOI marker ends the stream.
 */
#include "IgcFf/Jpeg/IgcJpegSrcMem.h"

#include <jerror.h>

namespace {
const JOCTET kEoi[2] = {0xFF, JPEG_EOI};
}

IgcJpegSrcMem::IgcJpegSrcMem(const void* data, std::size_t size) noexcept
    : data_(static_cast<const std::uint8_t*>(data)), size_(size) {
  mgr()->next_input_byte = data_;
  mgr()->bytes_in_buffer = size_;
}

IgcJpegSrc* IgcJpegSrcMem::clone(j_decompress_ptr) { return new IgcJpegSrcMem(*this); }

// Starts again at the first byte, whereas clone keeps the current position.
IgcJpegSrcMem* IgcJpegSrcMem::rewound() const { return new IgcJpegSrcMem(data_, size_); }

// The position is set by the constructor (or copied by a clone).
void IgcJpegSrcMem::initSource(j_decompress_ptr) {}

bool IgcJpegSrcMem::fillInputBuffer(j_decompress_ptr cinfo) {
  // This warning's text is one that IgcJpegMeansLostData matches, so running out counts as lost
  // data.
  WARNMS(cinfo, JWRN_JPEG_EOF);
  jpeg_source_mgr* m = mgr();
  m->next_input_byte = kEoi;
  m->bytes_in_buffer = 2;
  return true;
}

void IgcJpegSrcMem::skipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* m = mgr();
  if (static_cast<unsigned long>(count) <= m->bytes_in_buffer) {
    m->next_input_byte += count;
    m->bytes_in_buffer -= static_cast<std::size_t>(count);
    return;
  }
  // A length past the end: the data ends here, once.
  m->bytes_in_buffer = 0;
  fillInputBuffer(cinfo);
}

void IgcJpegSrcMem::termSource(j_decompress_ptr) {}
