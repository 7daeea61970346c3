#pragma once
// Carries a finished work's result to the work that receives it. The work
// layer only counts it: deliverResult takes a reference for the DeliverResult
// message, the message drops it when deleted, and the receiving node's
// acceptResult is handed the holder. Result classes derive from it.

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcRefCount.h"

class IgcWorkResultHolder : public IgcRefCount, public IgcAllocPoolCDT {
 public:
  IgcWorkResultHolder() noexcept = default;
  ~IgcWorkResultHolder() override = default;
  IgcWorkResultHolder(const IgcWorkResultHolder&) = delete;
  IgcWorkResultHolder& operator=(const IgcWorkResultHolder&) = delete;
};

using IgcWorkResultHolderPtr = IgcSmartPointer<IgcWorkResultHolder>;
