#pragma once
// The one catch of the work layer: runs a body; an engine exception it raises
// goes to the handler, which owns it; any other exception is first turned
// into IgcEx_Unknown at the given unit and line. Thread cancellation passes
// through untouched.

#include <cxxabi.h>

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"

// Whether the body ended normally (false: the handler had an exception).
template <class Body, class Handler>
bool IgcWorkCatch(const char* unit, int line, Body&& body, Handler&& handler) {
  try {
    body();
    return true;
  } catch (IgcException* e) {
    handler(e);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    handler(new IgcEx_Unknown(IgcNewWhere(unit, line)));
  }
  return false;
}

// The same, posting the exception to "Ex Queue".
template <class Body>
bool IgcWorkCatchAndPost(const char* unit, int line, Body&& body) {
  return IgcWorkCatch(unit, line, static_cast<Body&&>(body), [](IgcException* e) { IgcPostException(e); });
}
