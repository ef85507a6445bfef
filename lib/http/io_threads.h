#pragma once

// Internal to lib/http: the I/O threads. Each runs an event loop of its own, and a connection stays
// on the loop it was given, so the handlers of one connection never run concurrently and no
// strand is needed.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "http/handoff.h"

namespace sg::http {

/// A fixed set of event loops, each run by a thread of its own once started.
/// Thread safety: Start and Stop on the owner's thread; Loop may be called from any thread.
class IoThreads {
 public:
  /// `count` loops; 0 picks one per core. No thread runs before Start.
  explicit IoThreads(unsigned count);
  /// Stops, as Stop does.
  ~IoThreads();
  IoThreads(const IoThreads&) = delete;
  IoThreads& operator=(const IoThreads&) = delete;

  /// The executor of loop `i` modulo the number of loops.
  Executor Loop(size_t i) const { return loops_[i % loops_.size()]->ioc.get_executor(); }
  /// Starts the thread of every loop that has none yet. An exception that escapes a handler of
  /// a loop is reported on standard error and the loop goes on.
  void Start();
  /// Ends every loop, with whatever work it still holds, and joins the threads.
  void Stop();

 private:
  struct Thread {
    // One thread per context: the hint lets Asio skip work meant for several threads.
    boost::asio::io_context ioc{1};
    std::optional<boost::asio::executor_work_guard<Executor>> work{ioc.get_executor()};
    std::thread thread;
  };
  std::vector<std::unique_ptr<Thread>> loops_;
};

}  // namespace sg::http
