#pragma once
// Shared by the codec layer's tests.

#include "Igc/IgcException.h"

namespace IgcFfTest {

// The engine exception f throws (held), or an empty pointer.
template <class F>
IgcExceptionPtr caught(F&& f) {
  try {
    f();
  } catch (IgcException* e) {
    return IgcExceptionPtr(e);
  }
  return IgcExceptionPtr();
}

}  // namespace IgcFfTest
