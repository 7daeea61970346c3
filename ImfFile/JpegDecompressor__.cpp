/*
 * Hands the live JPEG decoder to the first taker and builds later takers a new one from the shared
 * seed.
 */
#include "ImfFile/JpegDecompressor__.h"

#include <utility>

JpegDecompressor__::JpegDecompressor__(std::unique_ptr<IgcFfJpegDecompressor> live,
                                       std::shared_ptr<const IgcFfJpegDecompressor> seed)
    : live_(std::move(live)), seed_(std::move(seed)), row_(live_ ? live_->nextRow() : 0) {}

JpegDecompressor__::~JpegDecompressor__() = default;

std::unique_ptr<IgcFfJpegDecompressor> JpegDecompressor__::takeDecoder() {
  {
    IgcMutexLock hold(lock_);
    if (live_) return std::move(live_);
  }
  // Needs a seed. row_ was noted at construction, when live_ was still present, and is 0 if there
  // was none.
  return std::make_unique<IgcFfJpegDecompressor>(*seed_, row_);
}

bool JpegDecompressor__::holdsDecoder() const {
  IgcMutexLock hold(lock_);
  return live_ != nullptr;
}

std::size_t JpegDecompressor__::memorySize() const {
  IgcMutexLock hold(lock_);
  return live_ ? live_->totalSpace() : 0;
}
