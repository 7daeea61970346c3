#pragma once
// Number texts that do not depend on the runtime's locale: '.' is always the
// decimal point in the engine's texts; the runtime's own conversions get its
// own decimal point.

#include <cstddef>

#include "Igc/IgcException.h"

// "Can't determine decimal point character"
class IgcEx_CLocaleCantDetermine : public IgcException {
 public:
  explicit IgcEx_CLocaleCantDetermine(IgcWhere* where) noexcept : IgcException(where) {}
  const char* description() const override { return "Can't determine decimal point character"; }
};

// "Decimal points of more than one byte are not supported"
class IgcEx_CLocaleUnsupportedDecPt : public IgcException {
 public:
  explicit IgcEx_CLocaleUnsupportedDecPt(IgcWhere* where) noexcept : IgcException(where) {}
  const char* description() const override { return "Decimal points of more than one byte are not supported"; }
};

// Reads the runtime's decimal point once. Without locale data raises
// IgcEx_CLocaleCantDetermine; for a decimal point longer than one byte
// IgcEx_CLocaleUnsupportedDecPt. Either way '.' is kept and later calls use it
// without raising.
void IgcCLocaleInit();
// The decimal point kept (initialising first).
char IgcCLocaleDecimalPoint();

// Copies text into out (outSize bytes, truncated, always terminated),
// replacing every '.' by the runtime's decimal point.
void IgcCLocaleToLocale(const char* text, char* out, std::size_t outSize);

// Size of IgcCLocaleSprintf's buffer: formats must give at most 51 characters.
constexpr std::size_t IgcCLocaleSprintfSize = 52;
// Formats value with format (one double conversion) and copies the text into
// out (IgcCLocaleSprintfSize bytes) with the runtime's decimal point replaced
// by '.'. A text longer than 51 characters ("%f" of 1e300) raises
// IgcEx_Overflow (location IgcCLocaleNumeric) and leaves out empty.
void IgcCLocaleSprintf(char* out, double value, const char* format);

// Test hook: forget the kept decimal point and initialise from the given
// decimal-point text as if the runtime had given it (null: no locale data).
void IgcCLocaleInitFrom_(const char* decimalPoint);
void IgcCLocaleReset_() noexcept;
