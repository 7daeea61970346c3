#pragma once
// A request from the pools whose end of transfer goes straight to the
// process-wide issueQueued.

#include "Igc/IgcAllocPool.h"
#include "IgcIo/IgcIoRequest.h"

class IgcFileRequest : public IgcIoRequest, public IgcAllocPool {
 public:
  IgcFileRequest() noexcept = default;
  void completed() override;
};
