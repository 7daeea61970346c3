#pragma once
// The owned text string and the copies of C strings used for exception and
// module texts.

#include <ostream>

#include "Igc/IgcDumpable.h"

// A copy of text from the global operator new (free it with delete[]); a null
// text gives an empty string. Raises like operator new when out of memory.
char* IgcStrDup(const char* text);
// The same from malloc (free it with free); null when out of memory.
char* IgcStrDupMalloc(const char* text) noexcept;

// One owned text, null when the string holds none.
class IgcString {
 public:
  IgcString() noexcept = default;
  // A copy of text; null stays null.
  IgcString(const char* text);  // NOLINT(google-explicit-constructor)
  IgcString(const IgcString& other);
  IgcString& operator=(const IgcString& other);
  ~IgcString();

  // The text (may be null).
  const char* c_str() const noexcept { return text_; }

  // Two null texts are equal, a null text differs from (and sorts before) any
  // text, others compare bytewise.
  static int compare(const IgcString& a, const IgcString& b) noexcept;
  friend bool operator==(const IgcString& a, const IgcString& b) noexcept { return compare(a, b) == 0; }
  friend bool operator!=(const IgcString& a, const IgcString& b) noexcept { return compare(a, b) != 0; }
  friend bool operator<(const IgcString& a, const IgcString& b) noexcept { return compare(a, b) < 0; }

 private:
  char* text_ = nullptr;  // from IgcStrDup
};

// One dump line with the text ("(null)" for a string without text).
void IgcStringDump(std::ostream& os, IgcDumpContext context, const IgcString& value);
