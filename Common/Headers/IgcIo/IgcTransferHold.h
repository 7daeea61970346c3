#pragma once
// A hold on a file's transfer lock: nothing, shared (transfers) or exclusive
// (opening, closing, growing, reserving). Going from shared to exclusive gives
// up the shared hold first; there is no atomic upgrade. The end of the scope
// releases what is held.

#include "Igc/IgcEventRWLock.h"

class IgcFileRaw;

class IgcTransferHold : public IgcEventRWLockHold {
 public:
  IgcTransferHold(IgcEventRWLock& lock, IgcFileRaw* file, int mode = None) noexcept
      : IgcEventRWLockHold(lock, mode), file_(file) {}

  IgcFileRaw* file() const noexcept { return file_; }
  bool isShared() const noexcept { return mode() == Shared; }
  bool isExclusive() const noexcept { return mode() == Exclusive; }

 private:
  IgcFileRaw* file_;
};
