#pragma once
// The texts of the exceptions the engine queued, each followed by its
// causes' (" | " after each), taken off the queue.

#include <string>

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"

namespace pictavopeer {

inline std::string queued() {
  std::string s;
  while (IgcSmartPointer<IgcException> e = IgcPopException())
    for (IgcException* c = e.get(); c; c = c->cause().get()) s += std::string(c->description()) + " | ";
  return s;
}

}  // namespace pictavopeer
