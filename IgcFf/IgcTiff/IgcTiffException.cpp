/*
 * Builds the message texts of the TIFF exceptions and carries the printf-style warning and error
 * calls. An exception constructor runs format(), which keeps a malloc'd string in text_ until the
 * destructor frees it. IgcTiffWarn and IgcTiffError both expand the caller's message with vformat
 * and then prefix it; the warning ends as a posted log event, the error as a thrown
 * IgcTiffEx_OldErrorWrapper. A text that cannot be built drops the warning but does not stop the
 * error.
 */
#include "IgcFf/IgcTiff/IgcTiffException.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>

namespace {

// Returns a malloc'd string the caller must free, or null when formatting or allocation fails. The
// first vsnprintf just measures, on a copy, because a va_list cannot be walked twice.
char* vformat(const char* fmt, va_list ap) noexcept {
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n < 0) return nullptr;
  char* text = static_cast<char*>(std::malloc(static_cast<std::size_t>(n) + 1));
  if (text) std::vsnprintf(text, static_cast<std::size_t>(n) + 1, fmt, ap);
  return text;
}

}  // namespace

IgcTiffException::~IgcTiffException() { std::free(text_); }

// The old text is freed before the new one is formatted, so no argument may point into text_. A
// failed vformat leaves text_ null.
void IgcTiffException::format(const char* fmt, ...) noexcept {
  va_list ap;
  va_start(ap, fmt);
  std::free(text_);
  text_ = vformat(fmt, ap);
  va_end(ap);
}

// A null text becomes an empty string, since printing null through %s is undefined; IgcTiffError
// relies on this when its own text could not be built.
#define IGC_TIFF_EX_TEXT_DEF(Name, fmt)                                           \
  Name::Name(const char* text, IgcWhere* where, IgcException* cause) noexcept     \
      : IgcTiffException(where, cause) {                                          \
    format(fmt, text ? text : "");                                                \
  }
IGC_TIFF_EX_TEXT_DEF(IgcTiffEx_Unsupported, "Unsupported: %s")
IGC_TIFF_EX_TEXT_DEF(IgcTiffEx_NotTiff, "File is not TIFF format: %s")
IGC_TIFF_EX_TEXT_DEF(IgcTiffEx_FileCorrupt, "File is corrupt: %s")
IGC_TIFF_EX_TEXT_DEF(IgcTiffEx_WriteFailed, "Write failed on file: %s")
IGC_TIFF_EX_TEXT_DEF(IgcTiffEx_NoPermission, "Permission denied for file: %s")
IGC_TIFF_EX_TEXT_DEF(IgcTiffEx_RequiredTagMissing, "Missing required TIFF tag: %s")
IGC_TIFF_EX_TEXT_DEF(IgcTiffEx_OldErrorWrapper, "%s")
IGC_TIFF_EX_TEXT_DEF(IgcTiffEx_DecompressFailed, "Decompress failed on file: %s")
IGC_TIFF_EX_TEXT_DEF(IgcTiffEx_FileMode, "Bad file mode '%s'")
IGC_TIFF_EX_TEXT_DEF(IgcTiffEx_ReadFailed, "Read failed on file: %s")
IGC_TIFF_EX_TEXT_DEF(IgcTiffEx_Open, "Cannot open file: %s")
#undef IGC_TIFF_EX_TEXT_DEF

IgcTiffEx_BadTag::IgcTiffEx_BadTag(IgcWhere* where, IgcException* cause) noexcept : IgcTiffException(where, cause) {
  format("Bad TIFF tag");
}
IgcTiffEx_NotTiled::IgcTiffEx_NotTiled(IgcWhere* where, IgcException* cause) noexcept
    : IgcTiffException(where, cause) {
  format("TIFF image is not tiled.");
}
IgcTiffEx_NotStrips::IgcTiffEx_NotStrips(IgcWhere* where, IgcException* cause) noexcept
    : IgcTiffException(where, cause) {
  format("TIFF image is not strip-based.");
}
IgcTiffEx_Close::IgcTiffEx_Close(IgcWhere* where, IgcException* cause) noexcept : IgcTiffException(where, cause) {
  format("File could not be closed.");
}
IgcTiffEx_RangeError::IgcTiffEx_RangeError(const char* what, long long value, IgcWhere* where,
                                           IgcException* cause) noexcept
    : IgcTiffException(where, cause) {
  format("%s range error (%lld)", what, value);
}

// Keeps its own copy, so IgcTiffWarn can free the text it passed in.
IgcTiff_Warning::IgcTiff_Warning(const char* text) noexcept : text_(text ? strdup(text) : nullptr) {}
IgcTiff_Warning::~IgcTiff_Warning() { std::free(text_); }

void IgcTiffWarn(const char* who, const char* fmt, ...) noexcept {
  // Tested first so that an unwanted warning costs no formatting.
  if (!IgcLogWants(1)) return;
  va_list ap;
  va_start(ap, fmt);
  char* body = vformat(fmt, ap);
  va_end(ap);
  if (!body) return;
  int n = std::snprintf(nullptr, 0, "IgcTiff (%s): %s", who, body);
  char* text = n >= 0 ? static_cast<char*>(std::malloc(static_cast<std::size_t>(n) + 1)) : nullptr;
  if (text) std::snprintf(text, static_cast<std::size_t>(n) + 1, "IgcTiff (%s): %s", who, body);
  std::free(body);
  if (!text) return;
  IgcTiff_Warning* event = nullptr;
  // new can throw while this function is noexcept, which would end the program; the warning is
  // dropped instead.
  try {
    event = new IgcTiff_Warning(text);
  } catch (...) {
  }
  std::free(text);
  if (event) IgcLogEvent::post(event, IgcTiffHere, 1);
}

// Throws a pointer to a heap object, so a catch by reference does not match it.
void IgcTiffError(const char* who, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char* body = vformat(fmt, ap);
  va_end(ap);
  int n = std::snprintf(nullptr, 0, "IgcTiff (%s): %s", who, body ? body : "");
  char* text = n >= 0 ? static_cast<char*>(std::malloc(static_cast<std::size_t>(n) + 1)) : nullptr;
  if (text) std::snprintf(text, static_cast<std::size_t>(n) + 1, "IgcTiff (%s): %s", who, body ? body : "");
  std::free(body);
  auto* e = new IgcTiffEx_OldErrorWrapper(text, IgcTiffHere);
  // The exception has formatted its own copy by now, and nothing after the throw would free this
  // one.
  std::free(text);
  throw e;
}
