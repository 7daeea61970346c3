#pragma once
// The control record of the "WS2_32.DLL" stand-in that lies beside the test
// executable (tests/Igc/Support/NetStandIn), held loaded for a test so that
// the record lives across binds and releases.

#include <string>

#include "Igc/IgcIoNet.h"

struct PictavoNetStandIn {
  int startupResult;
  unsigned short reportedVersion;
  unsigned short requestedVersion;
  int cleanupResult;
  int startups;
  int cleanups;
  char log[512];
};

class NetStandIn {
 public:
  NetStandIn() : module_(new IgcModule("WS2_32.DLL", 0)) {
    state = module_->entry<PictavoNetStandIn* (*)()>("pictavoNetStandIn")();
    *state = PictavoNetStandIn{0, 0x0202, 0, 0, 0, 0, ""};
  }
  std::string log() const { return state->log; }

  PictavoNetStandIn* state;

 private:
  IgcSmartPointer<IgcModule> module_;
};
