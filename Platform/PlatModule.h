#pragma once
// Outside libraries loaded at run time by name.
//
// A name "Name" (or "Name.dll", any case) maps to the file "libName.so". It is
// searched in the folder of the library holding this code, then on the
// loader's default path; never in the current folder (an empty or relative
// element of LD_LIBRARY_PATH is skipped). An absolute path is loaded as it is;
// any other name with a '/' is refused.

#include <cstddef>

namespace Plat {

struct Module;

// The file a module name maps to, into buf; false when it does not fit.
bool moduleFileName(const char* name, char* buf, std::size_t size) noexcept;

// Loads a module. Null on failure, with the calling thread's last error set to
// kErrorModNotFound (126).
Module* loadModule(const char* name) noexcept;
// The address of an exported name; null, with the last error set to
// kErrorProcNotFound (127), when there is none.
void* moduleSymbol(Module* module, const char* name) noexcept;
// Gives the module back; pointers resolved from it must not be used afterwards.
void freeModule(Module* module) noexcept;

// The folder of the file holding this code (the executable or the shared
// library it was linked into), without a trailing '/'; "" when unknown.
const char* ownModuleFolder() noexcept;

}  // namespace Plat
