#include "IgcFf/IgcTiff/IgcTiffCompressorDeflate.h"

#include <zlib.h>

#include <algorithm>

#include "IgcFf/IgcTiff/IgcTiffDir.h"

bool IgcTiffCompressorDeflate::decode(unsigned char* buffer, std::int64_t size, std::int64_t rowSize) {
  bool predict = dir_->predictor.value() == 2 && setupPredictor();
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = rawCp_;
  z.avail_in = static_cast<uInt>(std::min<std::int64_t>(rawCc_, 0x7FFFFFFF));
  z.next_out = buffer;
  z.avail_out = static_cast<uInt>(size);
  int r = inflate(&z, Z_NO_FLUSH);
  // Output left unfilled is data missing, not success.
  bool ok = (r == Z_OK || r == Z_STREAM_END) && z.avail_out == 0;
  if (inflateEnd(&z) != Z_OK) ok = false;
  if (!ok) return false;
  if (predict) accumulate(buffer, size, rowSize);
  return true;
}

bool IgcTiffCompressorDeflate::decodeStrip(unsigned char* buffer, std::int64_t size, int) {
  return decode(buffer, size, unitRowSize());
}

bool IgcTiffCompressorDeflate::decodeTile(unsigned char* buffer, std::int64_t size, int) {
  return decode(buffer, size, unitRowSize());
}

bool IgcTiffCompressorDeflate::encode(const unsigned char* data, std::int64_t size) {
  std::int64_t need = std::max<std::int64_t>(12 + static_cast<std::int64_t>(1.001 * static_cast<double>(size)),
                                             static_cast<std::int64_t>(compressBound(static_cast<uLong>(size))));
  if (static_cast<std::int64_t>(raw_.size()) < need) raw_.assign(static_cast<std::size_t>(need), 0);
  uLongf out = static_cast<uLongf>(raw_.size());
  if (compress(raw_.data(), &out, data, static_cast<uLong>(size)) != Z_OK) return false;
  rawCc_ = static_cast<std::int64_t>(out);
  rawCp_ = raw_.data() + rawCc_;
  return true;
}
