#include "Platform/PlatThread.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace Plat {

unsigned currentThreadId() noexcept {
  thread_local unsigned id = static_cast<unsigned>(syscall(SYS_gettid));
  return id;
}

}  // namespace Plat
