/*
 * Creates the semaphore on first use; later callers get the stored pointer directly.
 */
#include "Igc/IgcSemaphore.h"

IgcSemaphore* IgcLazySemaphore::get() {
  if (IgcSemaphore* s = peek()) return s;
  once_.call([this] { semaphore_.store(new IgcSemaphore(0), std::memory_order_release); });
  return semaphore_.load(std::memory_order_acquire);
}
