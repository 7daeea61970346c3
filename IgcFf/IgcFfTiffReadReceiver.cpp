/*
 * Expands an indexed image into three-channel pixels when the request it listens to reports state
 * 3. The colour map and both rasters are handed over beforehand, and requestDone looks each source
 * byte up in three planes of 256 entries. States 4 to 9 end quietly, and an exception is posted to
 * the queue instead of leaving the callback.
 */
#include "IgcFf/IgcFfTiffReadReceiver.h"

#include <cstdint>
#include <cstring>

#include "Igc/IgcExceptionQueue.h"
#include "IgcFf/IgcFfException.h"
#include "IgcIo/IgcIoException.h"
#include "IgcIo/IgcIoRequest.h"
#include "Irs/IrsBufAccess.h"

IgcFfTiffReadReceiver::IgcFfTiffReadReceiver(IgcSmartPointer<IgcBufBase> colorMap, IrsRas source,
                                             IrsRas destination) noexcept
    : colorMap_(static_cast<IgcSmartPointer<IgcBufBase>&&>(colorMap)), source_(source), destination_(destination) {}

IgcFfTiffReadReceiver::~IgcFfTiffReadReceiver() = default;

void IgcFfTiffReadReceiver::requestDone(IgcIoRequest* request) {
  const int state = static_cast<int>(request->state());
  if (state >= 4 && state <= 9) return;
  if (state != 3) {
    IgcPostException(new IgcIoEx_BadEnum(IgcFfHere));
    return;
  }
  try {
    std::int32_t map[768];
    // colorMap_ must hold at least 768 four-byte entries.
    std::memcpy(map, colorMap_->data(), sizeof map);
    IrsBufReadAccess<unsigned char> in;
    in.openWhole(source_);
    IrsBufWriteAccess<unsigned char> out;
    out.openWhole(destination_);
    const IgcRect r = destination_.rect();
    for (int y = 0; y < r.size().y; ++y) {
      const unsigned char* s = in.ptr() + static_cast<std::ptrdiff_t>(y) * in.rowInc();
      unsigned char* d = out.ptr() + static_cast<std::ptrdiff_t>(y) * out.rowInc();
      for (int x = 0; x < r.size().x; ++x, s += in.pixelInc(), d += out.pixelInc()) {
        const int i = *s;
        // Only the low 16 bits of an entry count, and their high byte is kept: 0xABCD gives 0xAB.
        d[0] = static_cast<unsigned char>((map[i] & 0xFFFF) >> 8);
        d[1] = static_cast<unsigned char>((map[256 + i] & 0xFFFF) >> 8);
        d[2] = static_cast<unsigned char>((map[512 + i] & 0xFFFF) >> 8);
      }
    }
  } catch (IgcException* e) {
    IgcPostException(e);
  }
}
