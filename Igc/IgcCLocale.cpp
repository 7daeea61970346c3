/*
 * Converts number text between '.' and the C locale's decimal point, which is read from localeconv
 * and cached. Both conversions start with IgcCLocaleInit, which returns at once when the done flag
 * is up, so a later change of locale goes unnoticed until IgcCLocaleReset_ has run.
 */
#include "Igc/IgcCLocale.h"

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstring>

namespace {

// Filled by whichever thread comes first, without a lock: both are atomics.
std::atomic<bool> gInitDone{false};
std::atomic<char> gDecimalPoint{'.'};

#define IgcCLocaleHere IgcNewWhere("IgcCLocaleNumeric", __LINE__)

}  // namespace

void IgcCLocaleInitFrom_(const char* decimalPoint) {
  // The fallback '.' and the flag are stored before the throw, so later calls go on with '.'
  // instead of throwing again.
  if (!decimalPoint || !decimalPoint[0]) {
    gDecimalPoint.store('.', std::memory_order_relaxed);
    gInitDone.store(true, std::memory_order_release);
    throw new IgcEx_CLocaleCantDetermine(IgcCLocaleHere);
  }
  if (decimalPoint[1]) {
    gDecimalPoint.store('.', std::memory_order_relaxed);
    gInitDone.store(true, std::memory_order_release);
    throw new IgcEx_CLocaleUnsupportedDecPt(IgcCLocaleHere);
  }
  gDecimalPoint.store(decimalPoint[0], std::memory_order_relaxed);
  // Released after the point is stored, so a thread that acquires the flag also sees the point.
  gInitDone.store(true, std::memory_order_release);
}

void IgcCLocaleReset_() noexcept {
  gInitDone.store(false);
  gDecimalPoint.store('.');
}

void IgcCLocaleInit() {
  if (gInitDone.load(std::memory_order_acquire)) return;
  const std::lconv* conv = std::localeconv();
  IgcCLocaleInitFrom_(conv ? conv->decimal_point : nullptr);
}

char IgcCLocaleDecimalPoint() {
  IgcCLocaleInit();
  return gDecimalPoint.load(std::memory_order_relaxed);
}

void IgcCLocaleToLocale(const char* text, char* out, std::size_t outSize) {
  if (outSize == 0) return;
  char point = IgcCLocaleDecimalPoint();
  std::size_t i = 0;
  // Text that does not fit is cut, leaving room for the final zero.
  for (; text && text[i] && i + 1 < outSize; ++i) out[i] = text[i] == '.' ? point : text[i];
  out[i] = 0;
}

void IgcCLocaleSprintf(char* out, double value, const char* format) {
  char point = IgcCLocaleDecimalPoint();
  out[0] = 0;
  char buffer[IgcCLocaleSprintfSize];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = std::snprintf(buffer, sizeof buffer, format, value);
#pragma GCC diagnostic pop
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer) throw new IgcEx_Overflow(IgcCLocaleHere);
  for (int i = 0; i <= n; ++i) out[i] = buffer[i] == point ? '.' : buffer[i];
}
