/*
 * Tells the image state when a finished tile loses its raster: onDone sets a flag, and the first
 * cleanup afterwards clears it and sends the notice.
 */
#include "ImfFile/ImfTile_File.h"

#include "ImfCore/ImfImageState.h"

void ImfTile_File::onDone() {
  ImfTile::onDone();
  if (hasRaster()) finished_.store(true, std::memory_order_release);
}

void ImfTile_File::discard() {
  // The base tells the state, then cleans up.
  finished_.store(false, std::memory_order_release);
  ImfTile::discard();
}

void ImfTile_File::cleanup() {
  if (finished_.exchange(false, std::memory_order_acq_rel) && hasRaster()) state()->tileDiscarded(this);
  ImfTile::cleanup();
}
