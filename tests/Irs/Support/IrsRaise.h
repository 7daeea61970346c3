#pragma once
// Test helper: runs a callable that is expected to raise an engine exception
// and reports what was raised.

#include <string>
#include <utility>

#include "Igc/IgcException.h"

struct IrsRaised {
  bool raised = false;
  bool unsupported = false;  // an IgcEx_Unsupported
  bool logicError = false;   // an IgcEx_LogicError
  std::string description;
  std::string file;  // the location's file
};

template <class F>
IrsRaised IrsCatchRaise(F&& f) {
  IrsRaised r;
  try {
    std::forward<F>(f)();
  } catch (IgcException* e) {
    IgcExceptionPtr hold(e);
    r.raised = true;
    r.unsupported = dynamic_cast<IgcEx_Unsupported*>(e) != nullptr;
    r.logicError = dynamic_cast<IgcEx_LogicError*>(e) != nullptr;
    r.description = e->description();
    r.file = e->where() && e->where()->file() ? e->where()->file() : "";
  }
  return r;
}

// The description an IgcEx_Unsupported / IgcEx_LogicError with the text has.
inline std::string IrsUnsupportedText(const char* text) { return std::string("Unsupported: ") + text; }
inline std::string IrsLogicErrorText(const char* text) { return std::string("Internal Logic Error: ") + text; }
