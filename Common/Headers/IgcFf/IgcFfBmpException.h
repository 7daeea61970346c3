#pragma once
// The errors of the BMP codec. Each message is the class's format with the
// thrower's text (the file's path, or a short reason) in place of its
// placeholder. Thrown by pointer:
//   throw new IgcFfBmpEx_Unsupported("Save RLE compressed", IgcFfBmpHere);
#include "Igc/IgcException.h"

// A location in the BMP codec.
#define IgcFfBmpHere IgcNewWhere("IgcFfBmp", __LINE__)

class IgcFfBmpException : public IgcFormattedException {
 protected:
  IgcFfBmpException(IgcWhere* where, IgcException* cause) noexcept : IgcFormattedException(where, cause) {}
};

// "File is corrupt: %s" (the file's path)
class IgcFfBmpEx_FileCorrupt : public IgcFfBmpException {
 public:
  IgcFfBmpEx_FileCorrupt(const char* path, IgcWhere* where, IgcException* cause = nullptr) noexcept;
};

// "Unsupported: %s"
class IgcFfBmpEx_Unsupported : public IgcFfBmpException {
 public:
  IgcFfBmpEx_Unsupported(const char* detail, IgcWhere* where, IgcException* cause = nullptr) noexcept;
};
