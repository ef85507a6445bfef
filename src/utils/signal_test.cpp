#include "utils/signal.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace sg::utils {
namespace {

// First in this file: it needs a signal queue that no earlier test left a signal in.
TEST(SignalTask, EndsWithoutASignalWhenDestroyed) {
  std::atomic<int> calls{0};
  {
    SignalTask task([&] { ++calls; });
  }
  EXPECT_EQ(calls, 0);
  // Still caught after the task ended: the process survives, and nothing calls back.
  ASSERT_EQ(::raise(SIGTERM), 0);
  EXPECT_EQ(calls, 0);
}

TEST(SignalTask, CallsBackOnceOnTheFirstStopSignal) {
  std::atomic<int> calls{0};
  std::promise<void> called;
  {
    SignalTask task([&] {
      ++calls;
      called.set_value();
    });
    ASSERT_EQ(::raise(SIGINT), 0);
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_EQ(called.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  EXPECT_EQ(calls, 1);
}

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
