#pragma once
// A process-wide injector of write failures, dormant: both switches are off
// and only tests turn them on. Every synchronous and asynchronous write asks
// it first and raises IgcIoEx_SimulatedWriteFailure when it says so.

#include <cstdint>

class IgcFileFailSimulator {
 public:
  static constexpr std::int64_t kDefaultByteLimit = 2147483647;

  // Both switches off: false. Otherwise length is added to the bytes
  // written; with the limit on, true once they pass the limit; else, with
  // the random switch on, true when a draw in [0, 1) is below the probability.
  static bool fails(std::int64_t length) noexcept;

  // Test hooks.
  static void setLimit(bool on, std::int64_t byteLimit = kDefaultByteLimit) noexcept;
  static void setRandom(bool on, float probability = 0.0f) noexcept;
  static std::int64_t bytesWritten() noexcept;
  // Both switches off, the count and the limit back to their first values.
  static void reset() noexcept;
};
