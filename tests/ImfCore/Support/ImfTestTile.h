#pragma once
// A counted object standing for a tile where only its counts matter.

#include "Igc/IgcRefCount2.h"

class ImfTestTile : public IgcRefCount2 {
 public:
  void becomeZombie() override { ++zombies; }
  int zombies = 0;
};
