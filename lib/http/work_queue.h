#pragma once

// Work that may only use a few threads, however many clients ask for it at once: a password
// check costs tens of milliseconds of CPU, and a client that needs no credentials to ask for one
// must not be able to make the service start a thread per request.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sg::http {

/// A fixed number of threads that take jobs in order from a bounded backlog. A job that finds the
/// backlog full is refused at once instead of waiting.
/// Thread safety: Post may be called from any thread.
class WorkQueue {
 public:
  /// A job gets true when it runs in its turn, false when the queue is destroyed before its
  /// turn came: it must then only release what it holds.
  using Job = std::function<void(bool run)>;

  /// `threads` run jobs (at least one), and at most `backlog` more jobs wait for them. The
  /// threads run at `nice` added to the process's nice value: a positive one lets the rest of
  /// the service go first when the cores are short.
  WorkQueue(size_t threads, size_t backlog, int nice = 0);
  /// Runs the jobs that already started to their end, calls the waiting ones with false, and
  /// joins the threads.
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  /// Queues `job`, which must not throw. False, without calling it, when every thread is busy
  /// and the backlog is full.
  bool Post(Job job);

  size_t Threads() const { return threads_.size(); }
  /// Jobs waiting for a thread now.
  size_t Waiting() const;

 private:
  void Loop();

  const size_t threads_wanted_;
  const size_t backlog_;
  const int nice_;
  mutable std::mutex mu_;  // guards jobs_, running_ and stopping_
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  size_t running_ = 0;  // jobs a thread took
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace sg::http
