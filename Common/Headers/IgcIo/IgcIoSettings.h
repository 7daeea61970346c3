#pragma once
// The I/O layer's settings: one process-wide record, all zero at load,
// changed by the starts and stops of the completion-port and posted-I/O
// threads (and by tests before a start).

#include <atomic>

#include "Igc/IgcSemaphore.h"

class IgcIoSettings {
 public:
  constexpr IgcIoSettings() noexcept = default;
  IgcIoSettings(const IgcIoSettings&) = delete;
  IgcIoSettings& operator=(const IgcIoSettings&) = delete;

  static IgcIoSettings& instance() noexcept;

  // Released once by the last posted-I/O thread to end.
  IgcSemaphore* stopSemaphore() { return stopSemaphore_.get(); }
  // Set while the posted-I/O threads run.
  bool running() const noexcept { return running_.load(std::memory_order_acquire); }
  void setRunning(bool on) noexcept { running_.store(on, std::memory_order_release); }
  // Threads of the file port; 0 means 2 x the processor count, and the start
  // stores the number it computed.
  int completionThreads() const noexcept { return completionThreads_.load(std::memory_order_relaxed); }
  void setCompletionThreads(int n) noexcept { completionThreads_.store(n, std::memory_order_relaxed); }
  // The same for the sockets port.
  int netCompletionThreads() const noexcept { return netCompletionThreads_.load(std::memory_order_relaxed); }
  void setNetCompletionThreads(int n) noexcept { netCompletionThreads_.store(n, std::memory_order_relaxed); }
  // The network switch; nothing in the system turns it on.
  bool networkOn() const noexcept { return networkOn_.load(std::memory_order_relaxed); }
  void setNetworkOn(bool on) noexcept { networkOn_.store(on, std::memory_order_relaxed); }

 private:
  IgcLazySemaphore stopSemaphore_;
  std::atomic<bool> running_{false};
  std::atomic<int> completionThreads_{0};
  std::atomic<int> netCompletionThreads_{0};
  std::atomic<bool> networkOn_{false};
};
