#pragma once
// The texts of the exceptions the engine queued, each followed by its
// causes' (" | " after each), taken off the queue.

#include <string>

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"

namespace pictavopeer {

// One exception's text and its causes'.
inline std::string chainOf(IgcException* e) {
  std::string s;
  for (IgcException* c = e; c; c = c->cause().get()) s += std::string(c->description()) + " | ";
  return s;
}

inline std::string queued() {
  std::string s;
  while (IgcSmartPointer<IgcException> e = IgcPopException()) s += chainOf(e.get());
  return s;
}

// What the queue holds but the exceptions whose chain carries `text`, all
// taken off the queue.
inline std::string queuedOtherThan(const std::string& text) {
  std::string others;
  while (IgcSmartPointer<IgcException> e = IgcPopException()) {
    const std::string chain = chainOf(e.get());
    if (chain.find(text) == std::string::npos) others += chain;
  }
  return others;
}

}  // namespace pictavopeer
