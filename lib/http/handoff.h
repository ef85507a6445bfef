#pragma once

// Internal to lib/http: blocking handlers leave the I/O threads. A scrape may take seconds; an
// I/O thread that waited on it would stall every connection it serves.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "http/work_queue.h"

namespace sg::http {

/// The executor of an I/O thread: each runs its own io_context.
using Executor = boost::asio::io_context::executor_type;
/// A coroutine on an I/O thread.
template <class T = void>
using Awaitable = boost::asio::awaitable<T, Executor>;

/// What became of a call handed to a WorkQueue.
enum class Queued {
  kRan,   // it ran
  kFull,  // the queue was full; it did not run
  kGone,  // its client had gone when its turn came, or the queue stopped; it did not run
};

/// Counts the calls that run on threads of their own, so that their owner can wait for the last.
/// Thread safety: every member may be called from any thread.
class BlockingCalls {
 public:
  /// Waits until no call runs any more.
  void WaitUntilNone();

 private:
  friend Awaitable<bool> RunOnOwnThread(const std::function<void()>& call, BlockingCalls& calls);
  friend Awaitable<Queued> RunQueued(const std::function<void()>& call,
                                     const std::function<bool()>& gone, WorkQueue& queue,
                                     BlockingCalls& calls);
  void Begin();
  void End();

  std::mutex mu_;  // guards running_
  std::condition_variable cv_;
  int running_ = 0;
};

/// Runs `call` on a thread of its own (a parked one of ParkedThreads::Shared() when there is one,
/// so that concurrent calls never wait for each other) and resumes the awaiting coroutine on its
/// own executor once `call` returned. `call` must not throw and must stay alive until then. The
/// result is false when no thread could be started; `call` has not run then.
Awaitable<bool> RunOnOwnThread(const std::function<void()>& call, BlockingCalls& calls);

/// Runs `call` in its turn on `queue`'s threads, unless `gone` (asked on that thread just before)
/// says its client has gone meanwhile, and resumes the awaiting coroutine on its own executor
/// afterwards. Counted in `calls` from the moment it is queued. `call` and `gone` must not throw
/// and must stay alive until then.
Awaitable<Queued> RunQueued(const std::function<void()>& call, const std::function<bool()>& gone,
                            WorkQueue& queue, BlockingCalls& calls);

}  // namespace sg::http
