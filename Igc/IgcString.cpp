/*
 * Copies C strings into owned memory and wraps such a copy in a string class that keeps null apart
 * from empty text. Each object owns its copy and frees it with delete[]; IgcStrDupMalloc is the
 * variant whose result goes to free and may be null.
 */
#include "Igc/IgcString.h"

#include <cstdlib>
#include <cstring>

char* IgcStrDup(const char* text) {
  if (!text) text = "";
  std::size_t n = std::strlen(text) + 1;
  char* copy = new char[n];
  std::memcpy(copy, text, n);
  return copy;
}

char* IgcStrDupMalloc(const char* text) noexcept {
  if (!text) text = "";
  std::size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

IgcString::IgcString(const char* text) : text_(text ? IgcStrDup(text) : nullptr) {}

IgcString::IgcString(const IgcString& other) : IgcString(other.text_) {}

IgcString& IgcString::operator=(const IgcString& other) {
  // Objects do not share a copy, so equal pointers mean self-assignment or two nulls.
  if (text_ == other.text_) return *this;
  // Copy first: a failed copy leaves this string as it was.
  char* copy = other.text_ ? IgcStrDup(other.text_) : nullptr;
  delete[] text_;
  text_ = copy;
  return *this;
}

IgcString::~IgcString() { delete[] text_; }

int IgcString::compare(const IgcString& a, const IgcString& b) noexcept {
  // Null sorts before any text, even empty text, and equals another null.
  if (!a.text_ || !b.text_) return (a.text_ != nullptr) - (b.text_ != nullptr);
  return std::strcmp(a.text_, b.text_);
}

void IgcStringDump(std::ostream& os, IgcDumpContext context, const IgcString& value) {
  IgcDumpPrefix(os, context);
  os << (value.c_str() ? value.c_str() : "(null)") << std::endl;
}
