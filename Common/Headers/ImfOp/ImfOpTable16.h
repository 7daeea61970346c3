#pragma once
// A 65536-entry table of 16-bit outputs built on first use: the first
// caller fills it under the lock, every caller sees either no table or the
// whole one. A fill that throws leaves no table, and the next use tries
// again.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class ImfOpTable16 {
 public:
  ImfOpTable16() noexcept = default;
  ImfOpTable16(const ImfOpTable16&) = delete;
  ImfOpTable16& operator=(const ImfOpTable16&) = delete;
  ~ImfOpTable16() { delete[] table_.load(); }

  // fill(uint16_t* table) writes the 65536 entries.
  template <class Fill>
  const uint16_t* get(const Fill& fill) const {
    if (const uint16_t* t = table_.load(std::memory_order_acquire)) return t;
    std::lock_guard<std::mutex> hold(lock_);
    if (const uint16_t* t = table_.load(std::memory_order_relaxed)) return t;
    std::unique_ptr<uint16_t[]> t(new uint16_t[65536]);
    fill(t.get());
    table_.store(t.get(), std::memory_order_release);
    return t.release();
  }
  bool isBuilt() const noexcept { return table_.load(std::memory_order_acquire) != nullptr; }

 private:
  mutable std::mutex lock_;
  mutable std::atomic<uint16_t*> table_{nullptr};
};
