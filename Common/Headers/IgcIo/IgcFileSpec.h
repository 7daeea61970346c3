#pragma once
// A counted name of a file, independent of how the file is stored; it can
// open the file. Callers of openRaw and openRawCreate include
// "IgcIo/IgcFileRaw.h".

#include <cstdint>

#include "Igc/IgcRefCount.h"

class IgcFileRaw;

class IgcFileSpec : public IgcRefCount {
 public:
  // True when other names the same file.
  virtual bool sameAs(const IgcFileSpec& other) const = 0;
  // The file exists.
  virtual bool exists() const = 0;
  // A new file object on this spec, opened at once in the mode (0-4); the
  // caller gets the one strong reference.
  virtual IgcSmartPointer<IgcFileRaw> openRaw(int mode) = 0;
  // A new temporary file object (mode 4) on this spec, created and grown to
  // size bytes.
  virtual IgcSmartPointer<IgcFileRaw> openRawCreate(std::int64_t size) = 0;
  // The name's text (may be null).
  virtual const char* name() const = 0;
};
