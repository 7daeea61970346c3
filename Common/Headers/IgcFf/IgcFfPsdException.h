#pragma once
// The errors of the PSD codec. Each message is the class's format with the
// thrower's detail (a path, or a short reason) in place of its placeholder.
// Thrown by pointer:
//   throw new IgcFfPsdEx_Unsupported("Photoshop pixel depth: 4", IgcFfHere);
#include "Igc/IgcException.h"

class IgcFfPsdException : public IgcFormattedException {
 protected:
  IgcFfPsdException(IgcWhere* where, IgcException* cause) noexcept : IgcFormattedException(where, cause) {}
};

// "File is not Photoshop format: %s" (the file's path)
class IgcFfPsdEx_NotPsd : public IgcFfPsdException {
 public:
  IgcFfPsdEx_NotPsd(const char* path, IgcWhere* where, IgcException* cause = nullptr) noexcept;
};

// "Unsupported: %s"
class IgcFfPsdEx_Unsupported : public IgcFfPsdException {
 public:
  IgcFfPsdEx_Unsupported(const char* detail, IgcWhere* where, IgcException* cause = nullptr) noexcept;
};
