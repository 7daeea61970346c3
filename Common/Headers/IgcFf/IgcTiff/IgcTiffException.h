#pragma once
// The TIFF library's exceptions (thrown as pointers, like every engine
// exception) and its warning log event.

#include <cstdarg>

#include "Igc/IgcException.h"
#include "Igc/IgcLogEvent.h"

// A location in the TIFF library; the unit name, never the build's path.
#define IgcTiffHere IgcNewWhere("IgcTiff", __LINE__)

class IgcTiffException : public IgcException {
 public:
  const char* description() const override { return text_ ? text_ : IgcException::description(); }
  ~IgcTiffException() override;

 protected:
  IgcTiffException(IgcWhere* where, IgcException* cause) noexcept : IgcException(where, cause) {}
  void format(const char* fmt, ...) noexcept __attribute__((format(printf, 2, 3)));

 private:
  char* text_ = nullptr;
};

#define IGC_TIFF_EX_TEXT(Name)                                                     \
  class Name : public IgcTiffException {                                           \
   public:                                                                         \
    Name(const char* text, IgcWhere* where, IgcException* cause = nullptr) noexcept; \
  };
// "Unsupported: %s"
IGC_TIFF_EX_TEXT(IgcTiffEx_Unsupported)
// "File is not TIFF format: %s" (file name)
IGC_TIFF_EX_TEXT(IgcTiffEx_NotTiff)
// "File is corrupt: %s"
IGC_TIFF_EX_TEXT(IgcTiffEx_FileCorrupt)
// "Write failed on file: %s"
IGC_TIFF_EX_TEXT(IgcTiffEx_WriteFailed)
// "Permission denied for file: %s"
IGC_TIFF_EX_TEXT(IgcTiffEx_NoPermission)
// "Missing required TIFF tag: %s" (label)
IGC_TIFF_EX_TEXT(IgcTiffEx_RequiredTagMissing)
// The text as given ("IgcTiff (%s): %s" made by the raiser)
IGC_TIFF_EX_TEXT(IgcTiffEx_OldErrorWrapper)
// "Decompress failed on file: %s"
IGC_TIFF_EX_TEXT(IgcTiffEx_DecompressFailed)
// "Bad file mode '%s'"
IGC_TIFF_EX_TEXT(IgcTiffEx_FileMode)
// "Read failed on file: %s"
IGC_TIFF_EX_TEXT(IgcTiffEx_ReadFailed)
// "Cannot open file: %s"
IGC_TIFF_EX_TEXT(IgcTiffEx_Open)
#undef IGC_TIFF_EX_TEXT

// "Bad TIFF tag"
class IgcTiffEx_BadTag : public IgcTiffException {
 public:
  explicit IgcTiffEx_BadTag(IgcWhere* where, IgcException* cause = nullptr) noexcept;
};
// "TIFF image is not tiled."
class IgcTiffEx_NotTiled : public IgcTiffException {
 public:
  explicit IgcTiffEx_NotTiled(IgcWhere* where, IgcException* cause = nullptr) noexcept;
};
// "TIFF image is not strip-based."
class IgcTiffEx_NotStrips : public IgcTiffException {
 public:
  explicit IgcTiffEx_NotStrips(IgcWhere* where, IgcException* cause = nullptr) noexcept;
};
// "File could not be closed."
class IgcTiffEx_Close : public IgcTiffException {
 public:
  explicit IgcTiffEx_Close(IgcWhere* where, IgcException* cause = nullptr) noexcept;
};
// "%s range error (%d)"
class IgcTiffEx_RangeError : public IgcTiffException {
 public:
  IgcTiffEx_RangeError(const char* what, long long value, IgcWhere* where, IgcException* cause = nullptr) noexcept;
};

// A warning of the library: a private copy of its text (the log's dump shows
// it on the event's own line).
class IgcTiff_Warning : public IgcLogEvent {
 public:
  explicit IgcTiff_Warning(const char* text) noexcept;
  ~IgcTiff_Warning() override;
  const char* text() const override { return text_ ? text_ : ""; }
  static const char* typeName() noexcept { return "IgcTiff_Warning"; }

 private:
  char* text_;
};

// "IgcTiff (%s): %s" of who and the formatted message, posted at level 1 when
// the log wants it. Never throws.
void IgcTiffWarn(const char* who, const char* fmt, ...) noexcept __attribute__((format(printf, 2, 3)));
// Throws IgcTiffEx_OldErrorWrapper with "IgcTiff (%s): %s".
[[noreturn]] void IgcTiffError(const char* who, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
