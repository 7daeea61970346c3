#include "Igc/IgcCoutLock.h"

#include "Igc/IgcMutex.h"

namespace {

// Constant storage, never destroyed: dumps at process exit still lock it.
constinit IgcMutex gCoutMutex("CoutMutex");

}  // namespace

IgcMutex& IgcCoutLock::mutex() noexcept { return gCoutMutex; }

IgcCoutLock::IgcCoutLock() noexcept { gCoutMutex.lock(); }

IgcCoutLock::~IgcCoutLock() { gCoutMutex.unlock(); }
