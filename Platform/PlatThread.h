#pragma once
// Threads of the platform.

namespace Plat {

// The kernel id of the calling thread.
unsigned currentThreadId() noexcept;

}  // namespace Plat
