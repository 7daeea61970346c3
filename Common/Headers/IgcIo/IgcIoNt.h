#pragma once
// The completion-port road of asynchronous I/O: one file port served by
// 2 x the processor count completion threads (below normal priority), with
// the processor count as the port's concurrency; every descriptor a file
// opens is tied to the port, and each completion becomes the end of its
// IgcIoRequest. With the network switch on, a sockets port and the sockets
// libraries too (nothing turns the switch on).
//
// The I/O layer's first grab calls IgcIoNt_Start when IgcIsWinNT is true
// (IgcIoPost_Start otherwise) and its last release IgcIoNt_Stop.

#include <cstdint>

namespace Plat {
class CompletionPort;
}
class IgcSemaphore;

// Starts the file port and its threads; a second start does nothing. A
// failure undoes what was started and leaves by its exception (no port:
// IgcEx_System; the sockets libraries: IgcEx_Module).
void IgcIoNt_Start();
// Closes the ports: the transfers under way end first, then every thread has
// ended and been joined, then the ports are gone. Nothing when not started.
void IgcIoNt_Stop() noexcept;

// Ties a file's descriptor to the port (key: the descriptor's bitwise
// complement). A null port is an unrecoverable condition; a failure raises
// IgcEx_System.
void IgcIoNt_Associate(Plat::CompletionPort* port, int handle);

// A port of concurrency IgcCpuCount with threadCount completion threads at
// the priority index, each releasing stopSemaphore once when it ends.
// IgcEx_System when the port or a thread cannot be made (what was made is
// undone).
Plat::CompletionPort* IgcIoNt_CreatePort(int priorityIndex, int threadCount, IgcSemaphore* stopSemaphore);
// Lets the transfers under way end, posts threadCount empty packets, waits
// threadCount times on stopSemaphore, joins the threads and closes the port.
void IgcIoNt_ClosePort(Plat::CompletionPort* port, int threadCount, IgcSemaphore* stopSemaphore) noexcept;
// The loop of a completion thread; an empty packet ends it.
void IgcIoNt_ServicePort(Plat::CompletionPort* port);

// The file port (null while stopped), its thread count and concurrency.
Plat::CompletionPort* IgcIoNt_FilePort() noexcept;
int IgcIoNt_FileThreadCount() noexcept;
int IgcIoNt_Concurrency() noexcept;
// The sockets port (null unless the network switch was on at the start).
Plat::CompletionPort* IgcIoNt_NetPort() noexcept;
