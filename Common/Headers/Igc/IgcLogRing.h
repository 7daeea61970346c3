#pragma once
// The log ring: the newest logCapacity events, oldest overwritten first,
// guarded by "IgcLogEvent::TheMutex". Lock order: the ring's mutex before
// the console lock.

#include <ostream>

class IgcLogEvent;

class IgcLogRing {
 public:
  // Writes every recorded event, oldest first: a line of level name, text and
  // location, then the event's own lines.
  static void dump(std::ostream& os);
  // dump on the console under the console lock.
  static void dumpToConsole();
  // Deletes every event and frees the ring; the next post builds it again.
  static void clear() noexcept;

  // Records event (its location and level already set) in the slot at the
  // write position. Returns the event it overwrote, to be deleted by the
  // caller, or event itself when the ring could not be built.
  static IgcLogEvent* insert_(IgcLogEvent* event) noexcept;
};
