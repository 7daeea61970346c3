#pragma once
// The decoder state between two strips of a JPEG file: the output row at
// which the next strip starts, and, until a reader takes it on, the live
// decoder standing there. Taking the live decoder moves it forward strip by
// strip, so that reading a file from the top decodes it once; a state whose
// decoder was taken on gives a fresh decoder of the file that skips to its
// row (entropy decoding only), with the same pixels. Counted: tiles and
// strip nodes share states.

#include <cstddef>
#include <memory>

#include "Igc/IgcMutex.h"
#include "Igc/IgcRefCount.h"
#include "IgcFf/IgcFfJpegDecompressor.h"

class JpegDecompressor__ : public IgcRefCount {
 public:
  // The state of a live decoder (adopted), of the stream of seed, the
  // file's own decoder, from which a decoder at the row is made again.
  JpegDecompressor__(std::unique_ptr<IgcFfJpegDecompressor> live, std::shared_ptr<const IgcFfJpegDecompressor> seed);
  ~JpegDecompressor__() override;

  // The output row the state stands at.
  int row() const noexcept { return row_; }
  // A decoder standing at the row, for the caller to read on: the live one
  // (the state keeps its row only), else a new one made from the seed.
  std::unique_ptr<IgcFfJpegDecompressor> takeDecoder();
  // Whether the live decoder is still held.
  bool holdsDecoder() const;
  // The memory the live decoder takes; 0 once it was taken.
  std::size_t memorySize() const;

 private:
  mutable IgcMutex lock_{"JpegDecompressor__::lock_"};
  std::unique_ptr<IgcFfJpegDecompressor> live_;
  const std::shared_ptr<const IgcFfJpegDecompressor> seed_;
  const int row_;
};
