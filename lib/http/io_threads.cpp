/*
 * Starts one thread per event loop and stops them all; each loop's work guard keeps run from
 * returning while it is idle.
 */
#include "http/io_threads.h"

#include <algorithm>
#include <exception>
#include <string>

#include "http/diag.h"

namespace sg::http {

IoThreads::IoThreads(unsigned count) {
  // hardware_concurrency may report 0; max keeps at least one loop.
  if (count == 0) count = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < count; ++i) loops_.push_back(std::make_unique<Thread>());
}

IoThreads::~IoThreads() { Stop(); }

void IoThreads::Start() {
  for (auto& l : loops_) {
    if (l->thread.joinable()) continue;
    l->thread = std::thread([&ioc = l->ioc] {
      // run returns only once the loop is stopped; an exception from a handler breaks out of run,
      // so it is reported and the loop runs again.
      for (;;) {
        try {
          ioc.run();
          return;
        } catch (const std::exception& e) {
          Diag(std::string("I/O thread: ") + e.what());
        }
      }
    });
  }
}

void IoThreads::Stop() {
  for (auto& l : loops_) {
    l->work.reset();
    l->ioc.stop();
  }
  for (auto& l : loops_) {
    if (l->thread.joinable()) l->thread.join();
  }
}

}  // namespace sg::http
