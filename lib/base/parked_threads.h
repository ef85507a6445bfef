#pragma once

// Blocking calls on threads of their own, without paying for a new thread each time: a thread
// that finished its call parks and takes the next one.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace sg {

/// Runs each call on a thread that runs nothing else meanwhile. A parked thread takes the call
/// when there is one; otherwise a new thread starts, so calls never wait for each other however
/// many run at once. A thread whose call ended parks again while fewer than `max_parked` are
/// parked, and ends otherwise: after a burst of calls at most `max_parked` threads stay.
/// Thread safety: every member may be called from any thread; calls may start calls.
class ParkedThreads {
 public:
  explicit ParkedThreads(size_t max_parked);
  /// Waits for the calls still running, then ends the parked threads.
  ~ParkedThreads();
  ParkedThreads(const ParkedThreads&) = delete;
  ParkedThreads& operator=(const ParkedThreads&) = delete;

  /// Runs `call` on a parked thread, or on a new one when none is parked. Returns false, without
  /// running `call`, only when no thread could be started. `call` must not throw.
  bool Run(std::function<void()> call);

  /// Threads that exist now, running a call or parked.
  size_t Threads() const;
  /// Threads parked now, waiting for a call.
  size_t Parked() const;

  /// The process-wide set, for the handlers of requests and the work they start. Never
  /// destroyed: a call may outlive the service's orderly stop.
  static ParkedThreads& Shared();

 private:
  struct Slot;
  void Loop(Slot* slot);

  const size_t max_parked_;
  mutable std::mutex mu_;         // guards parked_, threads_ and stopping_, and every parked Slot
  std::condition_variable gone_;  // a thread ended
  std::vector<Slot*> parked_;     // last parked on top: the warmest thread goes first
  size_t threads_ = 0;
  bool stopping_ = false;
};

}  // namespace sg
