/*
 * Codes one strip or tile as a single zlib stream, with one libdeflate call for the whole unit
 * rather than piecemeal. Decoding inflates from rawCp_ into the caller's buffer and then undoes
 * the predictor; encoding applies the predictor first and compresses the result into raw_. The
 * libdeflate handles are thread-local, so coder objects on one thread share them and objects on
 * different threads do not.
 */
#include "IgcFf/IgcTiff/IgcTiffCompressorDeflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "IgcFf/IgcTiff/IgcTiffDir.h"

namespace {

// One compressor (level 6) and one decompressor a thread, made on first use:
// a coder object lives for one strip or tile.
struct CompressorFree {
  void operator()(libdeflate_compressor* c) const noexcept { libdeflate_free_compressor(c); }
};
struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const noexcept { libdeflate_free_decompressor(d); }
};
thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> tCompressor;
thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> tDecompressor;

constexpr int kLevel = 6;

}  // namespace

bool IgcTiffCompressorDeflate::inflateInto(unsigned char* buffer, std::int64_t size) {
  if (!tDecompressor) tDecompressor.reset(libdeflate_alloc_decompressor());
  if (!tDecompressor) return false;
  std::size_t got = 0;
  // With a pointer for the output count, libdeflate reports a short stream as success, so the
  // count has to be compared with size.
  libdeflate_result r = libdeflate_zlib_decompress(tDecompressor.get(), rawCp_, static_cast<std::size_t>(rawCc_),
                                                   buffer, static_cast<std::size_t>(size), &got);
  // Output left unfilled is data missing, not success.
  if (r == LIBDEFLATE_SUCCESS) return static_cast<std::int64_t>(got) == size;
  if (r != LIBDEFLATE_INSUFFICIENT_SPACE) return false;
  // More data than asked for: a part of a unit, or a last strip coded with
  // all of RowsPerStrip's rows. The whole unit's size bounds what is inflated.
  std::int64_t whole = dir_->isTiled()
                           ? dir_->tileSize()
                           : dir_->vStripSize(std::min(dir_->rowsPerStripValue(), dir_->imageLength.uvalue()));
  // A whole no larger than size would fail again for lack of space. Example: 100 rows at 64 per
  // strip ask for 36 rows in the last strip; if it was coded with 64, whole covers 64 rows and the
  // retry fits.
  if (whole <= size || whole > IgcTiffDir::kMaxUnitBytes) return false;
  std::vector<unsigned char> all(static_cast<std::size_t>(whole));
  r = libdeflate_zlib_decompress(tDecompressor.get(), rawCp_, static_cast<std::size_t>(rawCc_), all.data(),
                                 all.size(), &got);
  if (r != LIBDEFLATE_SUCCESS || static_cast<std::int64_t>(got) < size) return false;
  std::memcpy(buffer, all.data(), static_cast<std::size_t>(size));
  return true;
}

bool IgcTiffCompressorDeflate::decode(unsigned char* buffer, std::int64_t size, std::int64_t rowSize) {
  bool predict = setupPredictor();
  if (!inflateInto(buffer, size)) return false;
  if (predict) accumulate(buffer, size, rowSize);
  return true;
}

bool IgcTiffCompressorDeflate::decodeStrip(unsigned char* buffer, std::int64_t size, int) {
  return decode(buffer, size, unitRowSize());
}

bool IgcTiffCompressorDeflate::decodeTile(unsigned char* buffer, std::int64_t size, int) {
  return decode(buffer, size, unitRowSize());
}

bool IgcTiffCompressorDeflate::encode(const unsigned char* data, std::int64_t size, std::int64_t rowSize) {
  if (setupPredictor()) data = differenced(data, size, rowSize);
  if (!tCompressor) tCompressor.reset(libdeflate_alloc_compressor(kLevel));
  if (!tCompressor) return false;
  // For 65536 bytes the first bound is 12 + 65601 = 65613; the larger bound wins, so libdeflate's
  // own worst case always fits.
  std::int64_t need = std::max<std::int64_t>(
      12 + static_cast<std::int64_t>(1.001 * static_cast<double>(size)),
      static_cast<std::int64_t>(libdeflate_zlib_compress_bound(tCompressor.get(), static_cast<std::size_t>(size))));
  if (static_cast<std::int64_t>(raw_.size()) < need) raw_.assign(static_cast<std::size_t>(need), 0);
  std::size_t out = libdeflate_zlib_compress(tCompressor.get(), data, static_cast<std::size_t>(size), raw_.data(),
                                             raw_.size());
  if (out == 0) return false;
  rawCc_ = static_cast<std::int64_t>(out);
  // After encoding, rawCp_ points just past the last byte, unlike decoding, where it marks the
  // start; the stream itself begins at raw_.data().
  rawCp_ = raw_.data() + rawCc_;
  return true;
}
