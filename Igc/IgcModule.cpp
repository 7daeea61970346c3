/*
 * Wraps a dynamically loaded library whose handle lives as long as the object. The constructor
 * raises if the library cannot be loaded, while tryLoad uses a second constructor that leaves null
 * members behind and turns them into an empty pointer. Entry points are looked up through the
 * handle, and a failed lookup raises an exception that names both the entry and the file. The
 * exception classes only format their text and pass an optional cause to the base class.
 */
#include "Igc/IgcModule.h"

#include <cstdlib>

#include "Igc/IgcHeapAlloc.h"
#include "Igc/IgcString.h"
#include "Igc/IgcSysErrno.h"
#include "Platform/PlatError.h"
#include "Platform/PlatModule.h"

namespace {

// A null passed for %s is undefined behaviour, so the exception texts show it as empty.
const char* shown(const char* text) noexcept { return text ? text : ""; }

}  // namespace

// Paired with operator delete below: memory from IgcHeapAlloc has to go back through IgcHeapFree,
// so change both together.
void* IgcModule::operator new(std::size_t size) { return IgcHeapAlloc(size, true); }

void IgcModule::operator delete(void* p) noexcept { IgcHeapFree(p); }

IgcModule::IgcModule(const char* fileName, unsigned /*loadFlags*/) {
  handle_ = Plat::loadModule(fileName);
  if (!handle_) {
    // Read the reason at once, before anything else can change it.
    IgcSysErrno reason = IgcSysErrno::last();
    // The system error travels as the cause, so the outer text can name the file without losing
    // the reason.
    throw new IgcEx_Module(IgcNewWhere("IgcModule", __LINE__), fileName,
                           new IgcEx_System(reason, IgcNewWhere("IgcModule", __LINE__)));
  }
  fileName_ = IgcStrDupMalloc(fileName);
  if (!fileName_) {
    // The destructor does not run when a constructor throws, so the library has to be let go here.
    Plat::freeModule(handle_);
    IgcRaiseAlloc();
  }
}

// Reports failure through null members: no handle if the load failed, or a handle without a name
// if the copy failed.
IgcModule::IgcModule(const char* fileName, NoRaise) noexcept : handle_(Plat::loadModule(fileName)) {
  if (handle_) fileName_ = IgcStrDupMalloc(fileName);
}

IgcModule::~IgcModule() {
  Plat::freeModule(handle_);
  std::free(fileName_);
}

void* IgcModule::entryPoint(const char* entryName) const {
  void* address = Plat::moduleSymbol(handle_, entryName);
  if (!address) throw new IgcEx_ModuleEntryPointName(IgcNewWhere("IgcModule", __LINE__), entryName, fileName_);
  return address;
}

// Raises for every ordinal, as there is no lookup by number. Only the low 16 bits are reported, so
// 0x10005 appears as 5.
void* IgcModule::entryPointByOrdinal(unsigned ordinal) const {
  throw new IgcEx_ModuleEntryPointNumber(IgcNewWhere("IgcModule", __LINE__), ordinal & 0xFFFFu, fileName_);
}

IgcSmartPointer<IgcModule> IgcModule::tryLoad(const char* fileName, unsigned /*loadFlags*/) {
  IgcSmartPointer<IgcModule> module(new IgcModule(fileName, NoRaise{}));
  // A module without its name counts as not loaded, so a caller with a non-empty result can rely
  // on both members.
  if (!module->handle_ || !module->fileName_) module.release();
  return module;
}

IgcEx_Module::IgcEx_Module(IgcWhere* where, const char* fileName, IgcException* cause) noexcept
    : IgcFormattedException(where, cause) {
  format("Module not found: %s", shown(fileName));
}

IgcEx_ModuleEntryPointName::IgcEx_ModuleEntryPointName(IgcWhere* where, const char* entryName, const char* fileName,
                                                       IgcException* cause) noexcept
    : IgcFormattedException(where, cause) {
  format("Module entry point name not found: %s(%s)", shown(entryName), shown(fileName));
}

IgcEx_ModuleEntryPointNumber::IgcEx_ModuleEntryPointNumber(IgcWhere* where, unsigned ordinal, const char* fileName,
                                                           IgcException* cause) noexcept
    : IgcFormattedException(where, cause) {
  format("Module entry point number not found: %u (%s)", ordinal, shown(fileName));
}

IgcEx_ModuleStringResource::IgcEx_ModuleStringResource(IgcWhere* where, int number, const char* fileName,
                                                       IgcException* cause) noexcept
    : IgcFormattedException(where, cause) {
  format("String corresponding to given number not found: %d (%s)", number, shown(fileName));
}

IgcEx_ModuleVersionNumber::IgcEx_ModuleVersionNumber(IgcWhere* where, const char* fileName,
                                                     IgcException* cause) noexcept
    : IgcFormattedException(where, cause) {
  format("Module does not have a version number: %s", shown(fileName));
}

IgcEx_ModuleVersionString::IgcEx_ModuleVersionString(IgcWhere* where, const char* fileName,
                                                     IgcException* cause) noexcept
    : IgcFormattedException(where, cause) {
  format("Module does not have a version string: %s", shown(fileName));
}
