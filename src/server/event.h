#pragma once

// A one-shot event: the exit signal of the service.

#include <condition_variable>
#include <mutex>

namespace sg::server {

/// A one-shot event without a value: once set it stays set.
/// Thread safety: every member may be called from any thread.
class Event {
 public:
  void Set();
  bool IsSet() const;
  /// Returns once the event is set.
  void Wait() const;

 private:
  // Guards set_.
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool set_ = false;
};

}  // namespace sg::server
