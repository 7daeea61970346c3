/*
 * Asks the processor once whether it supports AVX2, then reuses the answer.
 */
#include "IrsMatte/IrsMatteCpu.h"

bool IrsMatteHasAvx2() noexcept {
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2;
}
