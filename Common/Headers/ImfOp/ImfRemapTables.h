#pragma once
// Channel remapping: one 256-entry byte table per stored component; every
// 8-bit sample of component c becomes table[c][sample].

#include <cstdint>

#include "Irs/IrsRas.h"

struct ImfRemapTables {
  // t0 is always used; a null pointer ends the list (tables after it are
  // ignored), so channelCount is 1 to 4. A null t0 gives the identity
  // table 0.
  ImfRemapTables(const uint8_t* t0, const uint8_t* t1, const uint8_t* t2, const uint8_t* t3) noexcept;

  // In place over the view's rectangle, every stored component in storage
  // order (the x of xRGB through table 0). Samples other than 8 bits raise
  // ImfOpEx_16BitUnsupported; fewer tables than the type has components
  // raise ImfOpEx_IncorrectChannelCount (channelCount against the count).
  void apply(IrsRas& view) const;

  int32_t channelCount;
  uint8_t table[4][256];
};
