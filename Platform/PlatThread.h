#pragma once
// Threads of the platform: ids, gated start, join with exit code, detach,
// best-effort priorities and thread-local slots.

namespace Plat {

// The kernel id of the calling thread.
unsigned currentThreadId() noexcept;
// The id of the thread that ran the library's static initialisers.
unsigned loaderThreadId() noexcept;

// ---- threads ----

// An open thread handle. It stays valid until joinThread or closeThread.
struct Thread;

// A thread body: its result is the thread's exit code.
using ThreadEntry = int (*)(void* arg);

// Thread priorities, as the engine names them: -2 lowest .. +2 highest.
constexpr int kPriorityLowest = -2;
constexpr int kPriorityHighest = 2;

// Creates a thread that runs entry(arg), held at a start gate until
// releaseThread. On return the thread exists, has its kernel id and runs
// nothing of entry yet. Returns 0 with *handle and *id set, or the errno of
// the failure with *handle null and *id 0.
int createThreadGated(ThreadEntry entry, void* arg, Thread** handle, unsigned* id) noexcept;
// Lets a gated thread run its entry. The handle may be closed by the thread
// itself from then on (see closeThread).
void releaseThread(Thread* thread) noexcept;
// Waits without time-out for the thread to end, closes the handle and
// returns the thread's exit code.
int joinThread(Thread* thread) noexcept;
// Closes the handle without waiting: the thread runs on, detached. A thread
// may close its own handle.
void closeThread(Thread* thread) noexcept;

// Sets the thread's priority (-2..+2, clamped) as a nice value relative to the
// process's nice value at load: -2 is +10, -1 is +5, +1 is -5, +2 is -10.
// Best effort: returns false when the system refuses (raising above normal
// needs privilege); the thread keeps its current nice value then. Refused
// (false, nothing changed) once the thread's entry has returned: its kernel id
// may already belong to another thread.
bool setThreadPriority(Thread* thread, int priority) noexcept;
// The nice value the given priority asks for.
int niceForPriority(int priority) noexcept;
// The current nice value of the thread with the given kernel id.
int threadNiceValue(unsigned id) noexcept;

// Test hook: the next createThreadGated fails (it asks the system for an
// impossible stack).
void failNextThreadStart() noexcept;

// ---- thread-local slots ----

// A process-wide slot holding one pointer per thread.
struct TlsKey {
  unsigned key;
};
using TlsDestructor = void (*)(void* value);

// Makes a slot. At the exit of a thread whose value is not null, destructor
// (when given) is called with the value. Returns false when no slot is left.
bool tlsCreate(TlsKey* key, TlsDestructor destructor) noexcept;
// The calling thread's value (null until set).
void* tlsGet(TlsKey key) noexcept;
// Stores the calling thread's value; false on failure.
bool tlsSet(TlsKey key, void* value) noexcept;

}  // namespace Plat
