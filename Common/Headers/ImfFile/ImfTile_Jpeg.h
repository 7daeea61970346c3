#pragma once
// The tile of one strip of a JPEG file: a plain tile that also keeps the
// decoder state after its strip, from which the next strip is decoded.

#include "Igc/IgcMutex.h"
#include "ImfCore/ImfTile.h"
#include "ImfFile/JpegDecompressor__.h"

class ImfTile_Jpeg : public ImfTile {
 public:
  explicit ImfTile_Jpeg(const ImfTileAddr& addr) : ImfTile(addr) {}
  ~ImfTile_Jpeg() override;

  // The decoder state after the strip; null before the strip is decoded,
  // for the last strip and for a file of several scans.
  IgcSmartPointer<JpegDecompressor__> decoderState() const;
  void setDecoderState(IgcSmartPointer<JpegDecompressor__> state);

  // Drops the decoder state, then the tile's own clean-up.
  void cleanup() override;

 private:
  mutable IgcMutex stateLock_{"ImfTile_Jpeg::stateLock_"};
  IgcSmartPointer<JpegDecompressor__> decoderState_;
};
