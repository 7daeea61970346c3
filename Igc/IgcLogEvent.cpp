/*
 * Holds the process-wide log settings and takes events from their producers to the ring.
 * IgcLogEvent::post owns the event and its location from the moment it is called: it drops the
 * event if a stale level let it through, otherwise inserts it and deletes whatever the ring hands
 * back. The settings are independent relaxed atomics, so each can be changed at any time without a
 * lock.
 */
#include "Igc/IgcLogEvent.h"

#include <cstdlib>
#include <cstring>

#include "Igc/IgcException.h"
#include "Igc/IgcLogRing.h"

// Starts far above the named levels 0 to 5, so early events reach post(), which then puts the real
// setting here.
std::atomic<int> IgcLogCachedLevel{1000};

namespace {

std::atomic<int> gLogLevel{0};
std::atomic<int> gLogCapacity{10000};
std::atomic<int> gLogFlushThreshold{0};
std::atomic<bool> gDumpLogAtRelease{false};

constexpr const char* kLevelNames[] = {"Log-0", "Log-1", "Log-2", "Log-3", "Log-4", "Log-5"};

}  // namespace

IgcLogEvent::~IgcLogEvent() { IgcDeleteWhere(where_); }

void IgcLogEvent::dumpArgs(std::ostream&, IgcDumpContext) const {}

void IgcLogEvent::post(IgcLogEvent* event, IgcWhere* where, int level) noexcept {
  if (!event) {
    IgcDeleteWhere(where);
    return;
  }
  IgcDeleteWhere(event->where_);
  event->where_ = where;
  event->level_ = level;
  int setting = gLogLevel.load(std::memory_order_relaxed);
  // Refreshes the cache as a side effect. With the initial 1000 and a setting of 0, a first event
  // of level 1 is deleted and the cache becomes 0.
  int cached = IgcLogCachedLevel.exchange(setting, std::memory_order_relaxed);
  // The producer decided on a stale cached level: keep the event only if the
  // level setting wants it.
  if (cached != setting && level > setting) {
    delete event;
    return;
  }
  // The ring returns the event it displaced, null for an empty slot, or this same event if it has
  // no table.
  delete IgcLogRing::insert_(event);
}

IgcLogString_::IgcLogString_(const char* text) noexcept : text_(nullptr) {
  if (text) {
    std::size_t n = std::strlen(text) + 1;
    text_ = static_cast<char*>(std::malloc(n));
    if (text_) std::memcpy(text_, text, n);
  }
}

IgcLogString_::~IgcLogString_() { std::free(text_); }

void IgcLogString_::post(const char* text, IgcWhere* where, int level) noexcept {
  IgcLogEvent* event = nullptr;
  try {
    event = new IgcLogString_(text);
  } catch (IgcException* e) {
    IgcExceptionPtr drop(e);
  } catch (...) {
  }
  // If the allocation failed, event is null and post() still frees the location.
  IgcLogEvent::post(event, where, level);
}

const char* IgcLogLevelName(int level) noexcept { return level >= 0 && level <= 5 ? kLevelNames[level] : "Log-?"; }

int IgcLogLevel() noexcept { return gLogLevel.load(std::memory_order_relaxed); }
// Writes the cache as well, so the new level holds at once instead of after the next post.
void IgcLogSetLevel(int level) noexcept {
  gLogLevel.store(level, std::memory_order_relaxed);
  IgcLogCachedLevel.store(level, std::memory_order_relaxed);
}
void IgcLogRefreshLevel() noexcept { IgcLogCachedLevel.store(IgcLogLevel(), std::memory_order_relaxed); }
int IgcLogCapacity() noexcept { return gLogCapacity.load(std::memory_order_relaxed); }
// A ring that is already built keeps its size; the new capacity counts from the next build.
void IgcLogSetCapacity(int entries) noexcept { gLogCapacity.store(entries, std::memory_order_relaxed); }
int IgcLogFlushThreshold() noexcept { return gLogFlushThreshold.load(std::memory_order_relaxed); }
void IgcLogSetFlushThreshold(int position) noexcept { gLogFlushThreshold.store(position, std::memory_order_relaxed); }
bool IgcLogDumpAtRelease() noexcept { return gDumpLogAtRelease.load(std::memory_order_relaxed); }
void IgcLogSetDumpAtRelease(bool on) noexcept { gDumpLogAtRelease.store(on, std::memory_order_relaxed); }

void IgcLogInit() noexcept {
  if (IgcLogCachedLevel.load(std::memory_order_relaxed) > 0)
    IgcLogString_::post("Init", IgcNewWhere("IgcLogEvent", __LINE__), 1);
}

void IgcLogRelease() noexcept {
  if (IgcLogDumpAtRelease()) {
    try {
      IgcLogRing::dumpToConsole();
    } catch (...) {
    }
  }
  IgcLogRing::clear();
}
