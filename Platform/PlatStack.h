#pragma once
// Stack traces: the calling thread's return addresses and the names of the
// functions that hold addresses.

#include <cstddef>

namespace Plat {

// Prepares the symbol lookup; false (with the last error set) when it cannot.
bool symbolsInit() noexcept;

// Stores up to count return addresses of the calling thread, innermost
// first, leaving out this function's own frame and `skip` more; returns how
// many were stored.
int captureStack(void** frames, int count, int skip) noexcept;

// The demangled name of the function holding address, into buf (truncated,
// always terminated). Exported names come from the loader; the others from the
// symbol table of the file the address lies in. False, with the last error
// set to kErrorInvalidAddress (487), when no symbol holds the address.
bool symbolName(const void* address, char* buf, std::size_t size) noexcept;

// Test hook: the next lookup in a file's symbol table fails inside the
// tables' lock as a failed allocation would (symbolName then finds no name).
void failNextSymbolLookup() noexcept;

}  // namespace Plat
