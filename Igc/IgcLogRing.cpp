/*
 * Keeps the most recent log events in a circular table that owns them. The table is built by the
 * first insertion and torn down by a clear or a flush, after which the next insertion builds a new
 * one from the current settings.
 */
#include "Igc/IgcLogRing.h"

#include <cstdlib>
#include <iostream>

#include "Igc/IgcCoutLock.h"
#include "Igc/IgcException.h"
#include "Igc/IgcLogEvent.h"
#include "Igc/IgcMutex.h"

namespace {

// The same thread locks this again while holding it: a flush goes from insert_ through
// dumpToConsole to dump.
IgcMutex gRingMutex("IgcLogEvent::TheMutex");

// Ring state, under gRingMutex. Capacity and flush threshold are the settings
// read when the ring was built.
IgcLogEvent** gSlots = nullptr;
int gCapacity = 0;
int gFlushThreshold = 0;
int gWritePos = 0;

void clearLocked() noexcept {
  if (gSlots) {
    for (int i = 0; i < gCapacity; ++i) delete gSlots[i];
    std::free(gSlots);
  }
  gSlots = nullptr;
  gCapacity = 0;
  gWritePos = 0;
}

}  // namespace

// Takes over the event and returns the one the caller must delete, which is the event itself when
// no table can be built.
IgcLogEvent* IgcLogRing::insert_(IgcLogEvent* event) noexcept {
  IgcMutexLock lock(gRingMutex);
  if (!gSlots) {
    int capacity = IgcLogCapacity();
    if (capacity < 1) return event;
    gSlots = static_cast<IgcLogEvent**>(std::calloc(static_cast<std::size_t>(capacity), sizeof(IgcLogEvent*)));
    if (!gSlots) return event;
    gCapacity = capacity;
    gFlushThreshold = IgcLogFlushThreshold();
    gWritePos = 0;
  }
  IgcLogEvent* old = gSlots[gWritePos];
  gSlots[gWritePos] = event;
  if (++gWritePos == gCapacity) gWritePos = 0;
  // With threshold 50 and capacity 100, the 51st insertion flushes. The position wraps to 0 at the
  // capacity, so a threshold of 99 or more would not trigger.
  if (gFlushThreshold != 0 && gWritePos > gFlushThreshold) {
    try {
      dumpToConsole();
    } catch (...) {
    }
    clearLocked();
  }
  return old;
}

void IgcLogRing::dump(std::ostream& os) {
  IgcMutexLock lock(gRingMutex);
  for (int i = 0; i < gCapacity; ++i) {
    // The write position is the oldest slot once the ring is full: with capacity 4 and position 1
    // the order is 1, 2, 3, 0.
    const IgcLogEvent* event = gSlots[(gWritePos + i) % gCapacity];
    if (!event) continue;
    const char* name = IgcLogLevelName(event->level());
    const char* text = event->text();
    const IgcWhere* where = event->where() ? event->where() : IgcStaticNowhere();
    where->dump(os, 0, IgcDumpContext{name, 0, text});
    event->dumpArgs(os, IgcDumpContext{name, 1, text});
  }
}

void IgcLogRing::dumpToConsole() {
  // The ring's mutex first, as in a flush from a post.
  IgcMutexLock ring(gRingMutex);
  IgcCoutLock console;
  dump(std::cout);
}

void IgcLogRing::clear() noexcept {
  IgcMutexLock lock(gRingMutex);
  clearLocked();
}
