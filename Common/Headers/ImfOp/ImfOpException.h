#pragma once
// The operators' exceptions. Thrown by pointer like every engine exception.

#include "Igc/IgcException.h"

// The base of operator errors.
class ImfOpException : public IgcFormattedException {
 public:
  explicit ImfOpException(IgcWhere* where, IgcException* cause = nullptr) noexcept
      : IgcFormattedException(where, cause) {}
  ImfOpException(IgcWhere* where, const char* text, IgcException* cause = nullptr) noexcept
      : IgcFormattedException(where, text, cause) {}
};

// "Incorrect channel count for specified image. Specified: %d Expected: %d."
class ImfOpEx_IncorrectChannelCount : public ImfOpException {
 public:
  ImfOpEx_IncorrectChannelCount(IgcWhere* where, int specified, int expected) noexcept;
};

// A text through IgcEx_Unsupported's message ("Unsupported: %s").
class ImfOpEx_Unsupported : public IgcEx_Unsupported {
 public:
  ImfOpEx_Unsupported(IgcWhere* where, const char* text) noexcept : IgcEx_Unsupported(where, text) {}
};

// Unsupported with the text "16 bit filter not supported.".
class ImfOpEx_16BitUnsupported : public ImfOpEx_Unsupported {
 public:
  explicit ImfOpEx_16BitUnsupported(IgcWhere* where) noexcept
      : ImfOpEx_Unsupported(where, "16 bit filter not supported.") {}
};
