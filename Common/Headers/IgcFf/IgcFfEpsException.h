#pragma once
// The errors of the EPS reader and writer. Each message is the class's
// format with the thrower's texts (a path, a reason, a feature, a plate
// name) in place of its placeholders. Thrown by pointer:
//   throw new IgcFfEpsEx_FileCorrupt(path, "Not enough data", IgcFfEpsHere);
#include "Igc/IgcException.h"

#define IgcFfEpsHere IgcNewWhere("IgcFfEps", __LINE__)

class IgcFfEpsException : public IgcFormattedException {
 protected:
  IgcFfEpsException(IgcWhere* where, IgcException* cause) noexcept : IgcFormattedException(where, cause) {}
};

// "File %s is not Photoshop EPS format"
class IgcFfEpsEx_NotEps : public IgcFfEpsException {
 public:
  IgcFfEpsEx_NotEps(const char* path, IgcWhere* where, IgcException* cause = nullptr) noexcept;
};

// "File %s is corrupt\nReason: %s"
class IgcFfEpsEx_FileCorrupt : public IgcFfEpsException {
 public:
  IgcFfEpsEx_FileCorrupt(const char* path, const char* reason, IgcWhere* where, IgcException* cause = nullptr) noexcept;
};

// "File %s has unsupported feature\nUnsupported feature: %s"
class IgcFfEpsEx_Unsupported : public IgcFfEpsException {
 public:
  IgcFfEpsEx_Unsupported(const char* path, const char* feature, IgcWhere* where,
                         IgcException* cause = nullptr) noexcept;
};

// "Can't find separation file %s"
class IgcFfEpsEx_CantFindSepFile : public IgcFfEpsException {
 public:
  IgcFfEpsEx_CantFindSepFile(const char* plate, IgcWhere* where, IgcException* cause = nullptr) noexcept;
};
