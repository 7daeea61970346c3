#pragma once
// A root tile of a file anchor whose finished pixels, when the cache drops
// them, are told to its state as discarded: whether the tile was still
// held (the work's discard) or only cached (its cleanup). The anchor keeps
// such tiles on disk, in its temporary pyramid or its spill file.

#include <atomic>

#include "ImfCore/ImfTile.h"

class ImfTile_File : public ImfTile {
 public:
  explicit ImfTile_File(const ImfTileAddr& addr) : ImfTile(addr) {}

  void cleanup() override;
  void discard() override;
  void onDone() override;

 private:
  std::atomic<bool> finished_{false};  // done pixels not yet told discarded
};
