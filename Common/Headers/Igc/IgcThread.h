#pragma once
// Engine threads: started suspended, given their priority, then resumed; the
// body runs inside a wrapper that, by default, posts every exception to
// "Ex Queue". Joinable (IgcThread) or self-deleting (IgcThreadDetached).

#include <atomic>

namespace Plat {
struct Thread;
}

// The id of the thread that ran the library's static initialisers.
unsigned IgcLoaderThreadId() noexcept;

// Installs the processor-exception translator on the calling thread. Every
// engine thread calls the installer first; none is set by default.
using IgcTranslatorInstaller = void (*)();
void IgcSetTranslatorInstaller(IgcTranslatorInstaller installer) noexcept;

class IgcThread__ {
 public:
  // The creation flag every start passes.
  static constexpr unsigned kCreateSuspended = 0x4;
  static constexpr int kPriorityCount = 5;
  static constexpr int kNormalPriority = 2;
  // The exit code of a body that raised.
  static constexpr int kExceptionExitCode = -666;

  // No handle, priority index 2, exit code 0, thread id 0.
  IgcThread__() noexcept = default;
  // An object destroyed with its handle still open is an unrecoverable condition.
  virtual ~IgcThread__();
  IgcThread__(const IgcThread__&) = delete;
  IgcThread__& operator=(const IgcThread__&) = delete;

  // The thread's body; the result becomes the exit code of a joinable thread.
  virtual int run() = 0;

  // Stores the index (0..4, clamped) and, when the thread exists, applies its
  // priority at once. Best effort: a priority the system refuses is recorded
  // and ignored. May be called from another thread while the thread starts;
  // the last index stored wins.
  void setPriority(int index) noexcept;
  int priority() const noexcept { return priorityIndex_.load(); }
  // The thread priority (-2..+2) of an index: 0 -> -2, 1 -> -1, 2 -> 0, 3 -> +1, 4 -> +2.
  static int threadPriorityOf(int index) noexcept;

  bool hasHandle() const noexcept { return handle_.load() != nullptr; }
  unsigned threadId() const noexcept { return threadId_.load(std::memory_order_relaxed); }
  int exitCode() const noexcept { return exitCode_; }

 protected:
  // Starts the thread on the joinable or the detached entry. A thread that
  // already has a handle is an unrecoverable condition. A thread that cannot
  // be started raises IgcEx_System and leaves the object not started.
  void begin(bool detached, unsigned creationFlags);
  // Joinable threads: waits for the end, keeps the exit code, closes the handle.
  int joinThread() noexcept;
  // Joinable threads: closes the handle without waiting; the thread runs on.
  void detachThread() noexcept;

 private:
  static int joinableEntry(void* self);
  static int detachedEntry(void* self);
  int runWrapped();
  void applyPriority(Plat::Thread* handle) noexcept;

  std::atomic<Plat::Thread*> handle_{nullptr};
  std::atomic<int> priorityIndex_{kNormalPriority};
  int exitCode_ = 0;
  std::atomic<unsigned> threadId_{0};
};

// A thread its owner joins, reading its exit code; it must be joined before
// it is destroyed.
class IgcThread : public IgcThread__ {
 public:
  void start() { begin(false, kCreateSuspended); }
  // Waits without time-out when the thread was started; returns the exit code.
  int join() noexcept { return joinThread(); }
  // Lets the thread run on without a join (the handle is closed at once);
  // the object may then be destroyed only once the body no longer uses it.
  void detach() noexcept { detachThread(); }
};

// A thread that deletes itself once its body returns: nothing may touch the
// object after start.
class IgcThreadDetached : public IgcThread__ {
 public:
  void start() { begin(true, kCreateSuspended); }
};
