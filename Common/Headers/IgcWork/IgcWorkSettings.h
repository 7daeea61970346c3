#pragma once
// The tuning values of the scheduler, the purger and the wanted-cacheable
// list as one record. getWorkSettings reads the live values; applying a
// record is a test hook (nothing in the engine calls it).

#include <cstdint>

struct IgcWorkSettings {
  static constexpr int32_t kMinimumWorkerCount = 2;
  static constexpr int32_t kMaximumWorkerCount = 100;
  // The scheduler's worker table.
  static constexpr int32_t kWorkerSlots = 24;

  int32_t workerCount = 0;           // the scheduler's worker count
  int32_t restartLimit = 15;         // monitor ticks: 15 x restartFactor
  double memoryBudget = 0.0;         // the purger's budget, kilobytes
  int64_t memoryReserve = 31457280;  // bytes (30 MB)
  int32_t restartFactor = 1;
  double purgeDecay = -274877906944.0;  // -2^38
  bool threadedPurging = false;
  bool nodeConnectFlag = false;  // read by the image model when it connects a node
  int32_t wanterDivisor = 15;
  int64_t nodeConnectBytes = 8388608;  // a byte size read by the image model
  int32_t minimumClass = 1;

  // The live values.
  static IgcWorkSettings current();

  // The live values of the fields nobody but this record keeps.
  static int32_t liveRestartFactor() noexcept;
  static bool liveNodeConnectFlag() noexcept;
  static int32_t liveWanterDivisor() noexcept;
  static int64_t liveNodeConnectBytes() noexcept;
};

// Fills the record from the live values.
void getWorkSettings(IgcWorkSettings& out);

// Test hook: stores the worker count capped at 24 (stopping and restarting the
// scheduler around a change), the restart limit, budget, reserve, factor,
// decay (with the purger's key step), threaded purging, the node flag, the
// divisor, the byte size and the minimum class; then wakes an idle worker and,
// memory being over the new budget, wakes the purger thread or runs a purge pass.
void applyWorkSettings(const IgcWorkSettings& in);
