#pragma once
// Finishes an asynchronous read of 8-bit palette indexes: when the request
// has completed, every index of the source raster becomes the red, green and
// blue bytes (high bytes of the colour map's 16-bit values) of the
// destination's pixel, in that order. A request that failed or was cancelled
// leaves the destination as it was.

#include "Igc/IgcBuf.h"
#include "IgcIo/IgcIoReceiver.h"
#include "Irs/IrsRas.h"

class IgcFfTiffReadReceiver : public IgcIoReceiver {
 public:
  // colorMap: 768 ints, red[0..255], green[0..255], blue[0..255]; source a
  // one-byte index raster, destination an "RGB" raster of the same rectangle.
  IgcFfTiffReadReceiver(IgcSmartPointer<IgcBufBase> colorMap, IrsRas source, IrsRas destination) noexcept;
  ~IgcFfTiffReadReceiver() override;
  void requestDone(IgcIoRequest* request) override;
  void requestIssued(IgcIoRequest*) override {}
  void dispose(IgcIoRequest*) override { delete this; }

 private:
  IgcSmartPointer<IgcBufBase> colorMap_;
  IrsRas source_;
  IrsRas destination_;
};
