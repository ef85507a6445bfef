#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace sg::testutil {

/// Holds the threads that wait on it until the test opens it; opens itself when it goes, so a
/// failed assertion never leaves a thread waiting on a destroyed gate.
/// Thread safety: every member may be called from any thread.
class Gate {
 public:
  ~Gate() { Open(); }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  /// Waits up to ten seconds until `n` threads are inside Wait.
  bool AwaitWaiting(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_ >= n; });
  }

 private:
  // Guards open_ and waiting_.
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

}  // namespace sg::testutil
