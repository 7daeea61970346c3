#pragma once
// Settings of the fatal handler IgcUnrecoverable (declared in
// Igc/IgcException.h). Process-wide; nothing in the engine changes them.

#include <ostream>

// Write a stack trace of the calling thread (default false).
bool IgcTraceOnUnrecoverable() noexcept;
void IgcSetTraceOnUnrecoverable(bool on) noexcept;
// Dump "Ex Queue" and "Ex Warning Queue" to the console (default true).
bool IgcDumpQueuesOnUnrecoverable() noexcept;
void IgcSetDumpQueuesOnUnrecoverable(bool on) noexcept;
// End with exit(1) instead of abort (default false).
bool IgcExitOnUnrecoverable() noexcept;
void IgcSetExitOnUnrecoverable(bool on) noexcept;

// The stack trace printer the handler calls when traces are on: writes the
// calling thread's frames to os, each line indented by `indent` blanks.
using IgcUnrecoverableTraceHook = void (*)(std::ostream& os, int indent);
void IgcSetUnrecoverableTraceHook(IgcUnrecoverableTraceHook hook) noexcept;

// abort, or exit(1) when exitOnUnrecoverable is set.
[[noreturn]] void IgcAbort() noexcept;
