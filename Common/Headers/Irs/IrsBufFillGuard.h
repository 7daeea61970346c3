#pragma once
// Holds a destination buffer for the length of an operation; when the
// operation ends, by return or by an exception, the buffer is marked as
// having contents and the hold is dropped.

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "Irs/IrsBuf.h"

class IrsBufFillGuard {
 public:
  explicit IrsBufFillGuard(IrsBuf* buf) noexcept : buf_(buf) {}
  ~IrsBufFillGuard() {
    if (!buf_) return;
    try {
      buf_->markHasContents();
    } catch (IgcException* e) {
      IgcPostException(e);
    }
  }
  IrsBufFillGuard(const IrsBufFillGuard&) = delete;
  IrsBufFillGuard& operator=(const IrsBufFillGuard&) = delete;

 private:
  IgcSmartPointer<IrsBuf> buf_;
};
