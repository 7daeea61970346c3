#pragma once
// Outside libraries bound at run time: an IgcModule loads a library by name
// (see Platform/PlatModule.h for the name mapping and the search), resolves
// entry points by name and frees the library with its last reference.

#include <cstddef>

#include "Igc/IgcException.h"
#include "Igc/IgcRefCount.h"

namespace Plat {
struct Module;
}

class IgcModule : public IgcRefCount {
 public:
  // Loads the library (count -1, as every counted object starts). Failure
  // raises IgcEx_Module (location IgcModule) whose cause is an IgcEx_System
  // with the system's code (126 for a missing library); no object survives.
  // Load flags are accepted for the callers, which all pass 0.
  explicit IgcModule(const char* fileName, unsigned loadFlags = 0);
  ~IgcModule() override;
  IgcModule(const IgcModule&) = delete;
  IgcModule& operator=(const IgcModule&) = delete;

  // The named export; raises IgcEx_ModuleEntryPointName when there is none.
  void* entryPoint(const char* entryName) const;
  // Exports by ordinal do not exist here: always raises
  // IgcEx_ModuleEntryPointNumber for the ordinal (low 16 bits).
  void* entryPointByOrdinal(unsigned ordinal) const;
  // The named export as a function pointer of type F.
  template <class F>
  F entry(const char* entryName) const {
    return reinterpret_cast<F>(entryPoint(entryName));
  }

  // Loads without raising: null when the library cannot be loaded.
  static IgcSmartPointer<IgcModule> tryLoad(const char* fileName, unsigned loadFlags = 0);

  const char* fileName() const noexcept { return fileName_; }
  Plat::Module* handle() const noexcept { return handle_; }

  // Module objects live on the engine heap.
  static void* operator new(std::size_t size);
  static void operator delete(void* p) noexcept;

 private:
  struct NoRaise {};
  IgcModule(const char* fileName, NoRaise) noexcept;

  Plat::Module* handle_ = nullptr;
  char* fileName_ = nullptr;  // IgcStrDupMalloc, freed with free
};

using IgcModulePtr = IgcSmartPointer<IgcModule>;

// "Module not found: %s" with the file name.
class IgcEx_Module : public IgcFormattedException {
 public:
  IgcEx_Module(IgcWhere* where, const char* fileName, IgcException* cause = nullptr) noexcept;
};

// "Module entry point name not found: %s(%s)" with the entry name, then the file name.
class IgcEx_ModuleEntryPointName : public IgcFormattedException {
 public:
  IgcEx_ModuleEntryPointName(IgcWhere* where, const char* entryName, const char* fileName,
                             IgcException* cause = nullptr) noexcept;
};

// "Module entry point number not found: %s (%s)" with the ordinal, then the file name.
class IgcEx_ModuleEntryPointNumber : public IgcFormattedException {
 public:
  IgcEx_ModuleEntryPointNumber(IgcWhere* where, unsigned ordinal, const char* fileName,
                               IgcException* cause = nullptr) noexcept;
};

// "String corresponding to given number not found: %s (%s)" with the number, then the file name.
class IgcEx_ModuleStringResource : public IgcFormattedException {
 public:
  IgcEx_ModuleStringResource(IgcWhere* where, int number, const char* fileName, IgcException* cause = nullptr) noexcept;
};

// "Module does not have a version number: %s" with the file name.
class IgcEx_ModuleVersionNumber : public IgcFormattedException {
 public:
  IgcEx_ModuleVersionNumber(IgcWhere* where, const char* fileName, IgcException* cause = nullptr) noexcept;
};

// "Module does not have a version string: %s" with the file name.
class IgcEx_ModuleVersionString : public IgcFormattedException {
 public:
  IgcEx_ModuleVersionString(IgcWhere* where, const char* fileName, IgcException* cause = nullptr) noexcept;
};
