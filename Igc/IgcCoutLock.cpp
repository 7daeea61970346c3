#include "Igc/IgcCoutLock.h"

#include "Igc/IgcMutex.h"
#include "Igc/IgcUnrecoverable.h"

// One "CoutMutex" for the whole core: the fatal handler's.
IgcMutex& IgcCoutLock::mutex() noexcept { return IgcConsoleMutex_(); }

IgcCoutLock::IgcCoutLock() noexcept { mutex().lock(); }

IgcCoutLock::~IgcCoutLock() { mutex().unlock(); }
