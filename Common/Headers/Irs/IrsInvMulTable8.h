#pragma once
// The complement multiply table: T[a][b] = ((255 - a) * (255 - b) + 128) / 255,
// 256 x 256 bytes, built once per process by the first accessor made (under a
// spin word), then read without locks. Used as table[a * 256 + b].

#include <cstdint>

class IrsInvMulTable8 {
 public:
  IrsInvMulTable8();
  const uint8_t* table() const noexcept { return table_; }
  uint8_t operator()(int a, int b) const noexcept { return table_[a * 256 + b]; }
  // Whether the table is complete (diagnostics and tests).
  static bool isBuilt() noexcept;

 private:
  const uint8_t* table_;
};
