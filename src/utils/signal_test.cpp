#include "utils/signal.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <thread>

namespace sg::utils {
namespace {

// The service catches the stop signals before it listens and starts the waiting task only after:
// a signal in between must neither kill the process nor be lost.
TEST(CatchStopSignals, KeepsASignalForTheLaterWait) {
  CatchStopSignals();
  CatchStopSignals();  // a second call changes nothing
  ASSERT_EQ(::raise(SIGTERM), 0);
  ASSERT_EQ(::raise(SIGINT), 0);  // the process is still alive after both

  int calls = 0;
  std::promise<void> done;
  std::thread waiter([&] {
    HandleSignals([&] { ++calls; });
    done.set_value();
  });
  auto ended = done.get_future().wait_for(std::chrono::seconds(10));
  EXPECT_EQ(ended, std::future_status::ready) << "the signal raised before the wait was lost";
  if (ended != std::future_status::ready) ::raise(SIGTERM);  // lets the waiter end
  waiter.join();
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace sg::utils
