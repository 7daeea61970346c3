/*
 * Keeps a decoder state with a tile, under a lock, until cleanup.
 */
#include "ImfFile/ImfTile_Jpeg.h"

#include <utility>

ImfTile_Jpeg::~ImfTile_Jpeg() = default;

IgcSmartPointer<JpegDecompressor__> ImfTile_Jpeg::decoderState() const {
  IgcMutexLock hold(stateLock_);
  return decoderState_;
}

void ImfTile_Jpeg::setDecoderState(IgcSmartPointer<JpegDecompressor__> state) {
  // Declared before the lock, so the former state is let go after the mutex is unlocked.
  IgcSmartPointer<JpegDecompressor__> old;
  IgcMutexLock hold(stateLock_);
  old = std::move(decoderState_);
  decoderState_ = std::move(state);
}

void ImfTile_Jpeg::cleanup() {
  setDecoderState({});
  ImfTile::cleanup();
}
