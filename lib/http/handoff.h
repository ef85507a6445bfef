#pragma once

// Internal to lib/http: blocking handlers leave the I/O threads. A scrape may take seconds; an
// I/O thread that waited on it would stall every connection it serves.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace sg::http {

/// The executor of an I/O thread: each runs its own io_context.
using Executor = boost::asio::io_context::executor_type;
/// A coroutine on an I/O thread.
template <class T = void>
using Awaitable = boost::asio::awaitable<T, Executor>;

/// Counts the calls that run on threads of their own, so that their owner can wait for the last.
/// Thread safety: every member may be called from any thread.
class BlockingCalls {
 public:
  /// Waits until no call runs any more.
  void WaitUntilNone();

 private:
  friend Awaitable<bool> RunOnOwnThread(const std::function<void()>& call, BlockingCalls& calls);
  void Begin();
  void End();

  std::mutex mu_;  // guards running_
  std::condition_variable cv_;
  int running_ = 0;
};

/// Runs `call` on a thread of its own and resumes the awaiting coroutine on its own executor once
/// `call` returned. `call` must not throw and must stay alive until then. The result is false
/// when no thread could be started; `call` has not run then.
Awaitable<bool> RunOnOwnThread(const std::function<void()>& call, BlockingCalls& calls);

}  // namespace sg::http
