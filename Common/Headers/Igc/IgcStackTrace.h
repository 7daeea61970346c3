#pragma once
// Stack traces of the calling thread with the name of each frame's function.

#include <cstddef>
#include <ostream>

// Frames IgcStackTrace walks.
constexpr int IgcStackTraceFrames = 100;

// Prepares the symbol lookup once per process; a failure raises IgcEx_System
// (location IgcStackTrace).
void IgcSymbolsInit();
// Clears count entries, then stores the return addresses of the calling
// thread, innermost first (the first inside IgcStackWalk), at most count of
// them; a zero entry ends the walk. Returns 0, or the system error code of a
// failed step (the frames found so far stay).
int IgcStackWalk(void** frames, int count);
// The name of the function holding address into buffer (its last byte always
// 0). When there is none: "GetSymFromAddr Error: " and the error text; a
// buffer leaving fewer than 10 characters after that prefix is an
// unrecoverable condition.
void IgcStackSymbol(const void* address, char* buffer, std::size_t size);
// The system text of code, or "[FormatMessage returned NULL for error %u]".
void IgcErrorText(int code, char* buffer, std::size_t size) noexcept;
// Writes the frames from the last to the first (outermost caller first),
// skipping zero entries: indent blanks, the frame's function and a newline;
// stops after a frame whose function begins with "IgcMemLeak::Add". Then an
// empty line.
void IgcStackPrint(std::ostream& os, void* const* frames, int count, int indent);
// IgcStackWalk into IgcStackTraceFrames entries and IgcStackPrint of them; a
// failed walk adds "ERROR CODE: " code ": " text. Fits the fatal handler's
// trace hook (IgcSetUnrecoverableTraceHook).
void IgcStackTrace(std::ostream& os, int indent);

// Console helpers behind a switch that is off (nothing calls them): a pause
// that waits for a key after "any key to continue:", and "<i> " before a text.
constexpr bool IgcConsoleHelpersOn = false;
void IgcConsolePause();
void IgcConsoleInfo(const char* text);
