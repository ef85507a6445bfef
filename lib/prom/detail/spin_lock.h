#pragma once

// Private to the metrics library: the lock around the checks of each gathered sample.

#include <atomic>
#include <thread>

namespace sg::prom::detail {

/// A lock for one sample's worth of work, taken once per sample and nearly never contended
/// (collectors usually send from the gathering thread): one atomic exchange to take it and a
/// plain store to release it, half the atomic operations of a mutex.
/// Thread safety: lock and unlock may be called from any thread.
class SpinLock {
 public:
  void lock() {
    while (busy_.exchange(true, std::memory_order_acquire)) {
      while (busy_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  void unlock() { busy_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> busy_{false};
};

}  // namespace sg::prom::detail
