#pragma once
// Marks a destination buffer as having contents when an operation ends, by
// return or by an exception. IrsBufContentsMark leaves the buffer's life to
// the caller (a buffer marking itself); IrsBufFillGuard also holds the buffer
// for the length of the operation and drops the hold after the mark.

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "Irs/IrsBuf.h"

class IrsBufContentsMark {
 public:
  explicit IrsBufContentsMark(IrsBuf* buf) noexcept : buf_(buf) {}
  ~IrsBufContentsMark() {
    if (!buf_) return;
    try {
      buf_->markHasContents();
    } catch (IgcException* e) {
      IgcPostException(e);
    }
  }
  IrsBufContentsMark(const IrsBufContentsMark&) = delete;
  IrsBufContentsMark& operator=(const IrsBufContentsMark&) = delete;

 private:
  IrsBuf* buf_;
};

class IrsBufFillGuard {
 public:
  explicit IrsBufFillGuard(IrsBuf* buf) noexcept : hold_(buf), mark_(buf) {}
  IrsBufFillGuard(const IrsBufFillGuard&) = delete;
  IrsBufFillGuard& operator=(const IrsBufFillGuard&) = delete;

 private:
  IgcSmartPointer<IrsBuf> hold_;  // dropped after mark_ has marked
  IrsBufContentsMark mark_;
};
