#pragma once
// The console lock: every dump, report and diagnostic line written to the
// console stream is written while one of these is alive.

class IgcMutex;

class IgcCoutLock {
 public:
  // Enters the static mutex "CoutMutex".
  IgcCoutLock() noexcept;
  ~IgcCoutLock();
  IgcCoutLock(const IgcCoutLock&) = delete;
  IgcCoutLock& operator=(const IgcCoutLock&) = delete;

  // The mutex itself, "CoutMutex".
  static IgcMutex& mutex() noexcept;
};
