#pragma once
// Log events: posted into the in-memory log ring (Igc/IgcLogRing.h) with
// their location and level 0-5 ("Log-0" to "Log-5").
//
// Producers test the cached level before building an event:
//   if (IgcLogWants(1)) IgcLogString_::post("text", IgcHere, 1);

#include <atomic>
#include <ostream>

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcDumpable.h"

class IgcWhere;

class IgcLogEvent : public IgcAllocPool {
 public:
  IgcLogEvent() noexcept = default;
  ~IgcLogEvent() override;
  IgcLogEvent(const IgcLogEvent&) = delete;
  IgcLogEvent& operator=(const IgcLogEvent&) = delete;

  // Writes the event's extra lines after its location line (none by default).
  virtual void dumpArgs(std::ostream& os, IgcDumpContext context) const;
  // The event's text.
  virtual const char* text() const = 0;

  const IgcWhere* where() const noexcept { return where_; }
  int level() const noexcept { return level_; }

  // The ring takes ownership of event and where. An event that a stale cached
  // level let through, of a level above the log level, is deleted unrecorded.
  static void post(IgcLogEvent* event, IgcWhere* where, int level) noexcept;

 private:
  IgcWhere* where_ = nullptr;  // owned
  int level_ = -1;             // -1 until posted
};

// An event that is one text. The event keeps its own copy of the text.
class IgcLogString_ : public IgcLogEvent {
 public:
  explicit IgcLogString_(const char* text) noexcept;
  ~IgcLogString_() override;
  const char* text() const override { return text_ ? text_ : ""; }

  // Makes a pooled event holding a copy of text and posts it; never throws.
  static void post(const char* text, IgcWhere* where, int level) noexcept;

 private:
  char* text_;
};

// The cached copy of the log level that producers read before posting; starts
// at 1000 and every post refreshes it from the log level setting.
extern std::atomic<int> IgcLogCachedLevel;
inline bool IgcLogWants(int level) noexcept { return IgcLogCachedLevel.load(std::memory_order_relaxed) >= level; }

// "Log-0" ... "Log-5".
const char* IgcLogLevelName(int level) noexcept;

// Settings. The log level (default 0) and the cached copy.
int IgcLogLevel() noexcept;
void IgcLogSetLevel(int level) noexcept;
void IgcLogRefreshLevel() noexcept;
// Entries of the ring (default 10000), read when the ring is built.
int IgcLogCapacity() noexcept;
void IgcLogSetCapacity(int entries) noexcept;
// When not 0, a post that moves the write position past it dumps the ring to
// the console and clears it (default 0); read when the ring is built.
int IgcLogFlushThreshold() noexcept;
void IgcLogSetFlushThreshold(int position) noexcept;
// Dump the ring to the console at the core layer's last release (default false).
bool IgcLogDumpAtRelease() noexcept;
void IgcLogSetDumpAtRelease(bool on) noexcept;

// The core layer's first grab: posts "Init" at level 1 when the cached level is above 0.
void IgcLogInit() noexcept;
// The core layer's last release: dumps the ring when dumpLogAtRelease is set, then clears it.
void IgcLogRelease() noexcept;
