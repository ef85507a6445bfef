// The bounded queue: its threads stay as many as asked, a full backlog refuses at once, and the
// jobs still waiting when it goes are told so.

#include "http/work_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "testing/gate.h"

namespace sg::http {
namespace {

using namespace std::chrono_literals;

using testutil::Gate;

TEST(WorkQueue, RunsOnItsThreadsAndRefusesBeyondTheBacklog) {
  Gate latch;
  std::atomic<int> ran{0}, concurrent{0}, most{0};
  std::vector<std::promise<bool>> done(6);
  auto job = [&](size_t i) {
    return [&, i](bool run) {
      if (run) {
        const int now = ++concurrent;
        for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
        }
        latch.Wait();
        --concurrent;
        ++ran;
      }
      done[i].set_value(run);
    };
  };
  {
    WorkQueue queue(2, 3);
    EXPECT_EQ(queue.Threads(), 2u);
    ASSERT_TRUE(queue.Post(job(0)));
    ASSERT_TRUE(queue.Post(job(1)));
    ASSERT_TRUE(latch.AwaitWaiting(2));
    // Both threads busy: three may wait, the sixth is refused without being called.
    for (size_t i = 2; i < 5; ++i) ASSERT_TRUE(queue.Post(job(i))) << i;
    EXPECT_FALSE(queue.Post(job(5)));
    latch.Open();
    for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(done[i].get_future().get()) << i;
  }
  EXPECT_EQ(ran, 5);
  EXPECT_EQ(most, 2);
}

TEST(WorkQueue, TellsTheWaitingJobsWhenItGoes) {
  auto latch = std::make_unique<Gate>();
  std::promise<bool> first, second;
  auto queue = std::make_unique<WorkQueue>(1, 4);
  ASSERT_TRUE(queue->Post([&](bool run) {
    latch->Wait();
    first.set_value(run);
  }));
  ASSERT_TRUE(latch->AwaitWaiting(1));
  // The first job can only end once the second was called, and the thread takes the second
  // only after the first: the queue's going alone calls it, with false.
  ASSERT_TRUE(queue->Post([&](bool run) {
    second.set_value(run);
    latch->Open();
  }));
  queue.reset();
  EXPECT_TRUE(first.get_future().get());
  EXPECT_FALSE(second.get_future().get());
}

}  // namespace
}  // namespace sg::http
