#pragma once
// The two process-wide exception queues, "Ex Queue" (errors) and
// "Ex Warning Queue" (warnings), both guarded by "IgcException::QLock".
// Background threads post what they catch; the fatal handler and the
// regression report read the queues.

#include <cstddef>
#include <ostream>

#include "Igc/IgcDumpable.h"
#include "Igc/IgcRefCount.h"

class IgcException;

// Each queue keeps at most this many entries; a post to a full queue drops the
// oldest entry and counts it.
constexpr std::size_t IgcExceptionQueueCapacity = 1000;

// Append at the tail: an unowned exception is adopted, an owned one gets one
// more reference. A null exception is queued as an empty entry. Never throws.
void IgcPostException(IgcException* e) noexcept;
void IgcPostWarning(IgcException* e) noexcept;

// Unlink the oldest entry and return its exception (null for an empty entry or
// an empty queue).
IgcSmartPointer<IgcException> IgcPopException() noexcept;
IgcSmartPointer<IgcException> IgcPopWarning() noexcept;

// Dump and empty the queue: "Global Exception " n for each entry counted from
// 0, then the exception's full dump. The context defaults to {queue name, 0, null}.
void IgcDumpExceptionQueue(std::ostream& os);
void IgcDumpExceptionQueue(std::ostream& os, IgcDumpContext context);
void IgcDumpWarningQueue(std::ostream& os);
void IgcDumpWarningQueue(std::ostream& os, IgcDumpContext context);

// The oldest entry's exception without unlinking it.
IgcSmartPointer<IgcException> IgcPeekException() noexcept;
IgcSmartPointer<IgcException> IgcPeekWarning() noexcept;
bool IgcExceptionQueueEmpty() noexcept;
bool IgcWarningQueueEmpty() noexcept;
// Number of entries queued now.
std::size_t IgcExceptionQueueSize() noexcept;
std::size_t IgcWarningQueueSize() noexcept;
// Entries dropped since the queue was last dumped or cleared.
std::size_t IgcExceptionQueueDropped() noexcept;
std::size_t IgcWarningQueueDropped() noexcept;
// Release every entry without dumping.
void IgcClearExceptionQueue() noexcept;
void IgcClearWarningQueue() noexcept;

// Whether engine threads catch every exception and post it to "Ex Queue"
// (default true).
bool IgcThreadsCatchExceptions() noexcept;
void IgcSetThreadsCatchExceptions(bool on) noexcept;
