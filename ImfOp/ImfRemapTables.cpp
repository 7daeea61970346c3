/*
 * Holds up to four 256-entry byte tables, one per channel, and applies them to 8-bit rasters in
 * place, throwing for other depths or when there are fewer tables than components.
 */
#include "ImfOp/ImfRemapTables.h"

#include <cstddef>
#include <cstring>

#include "ImfOp/ImfOpException.h"
#include "ImfOp/ImfOpLookup8.h"

ImfRemapTables::ImfRemapTables(const uint8_t* t0, const uint8_t* t1, const uint8_t* t2, const uint8_t* t3) noexcept {
  std::memset(table, 0, sizeof table);
  const uint8_t* given[4] = {t0, t1, t2, t3};
  // Counting stops at the first null after t0, so t0, null, t2 counts as one channel. A null t0
  // still counts and becomes the identity table below.
  channelCount = 1;
  while (channelCount < 4 && given[channelCount]) ++channelCount;
  for (int c = 0; c < channelCount; ++c)
    if (given[c]) {
      std::memcpy(table[c], given[c], 256);
    } else {
      for (int i = 0; i < 256; ++i) table[c][i] = static_cast<uint8_t>(i);
    }
}

void ImfRemapTables::apply(IrsRas& view) const {
  const IrsPixelType t = view.pixelType();
  if (t.dataType() != IgcDtBit8Id) throw new ImfOpEx_16BitUnsupported(IgcNewWhere("ImfOp_RemapChannels", __LINE__));
  const int n = t.numComponents();
  // Surplus tables are accepted, only too few are an error.
  if (channelCount < n)
    throw new ImfOpEx_IncorrectChannelCount(IgcNewWhere("ImfOp_RemapChannels", __LINE__), channelCount, n);
  const int slots[4] = {0, 1, 2, 3};
  ImfOpLookup8(view, table, slots, n);
}
