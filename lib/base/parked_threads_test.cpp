#include "base/parked_threads.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sg {
namespace {

using namespace std::chrono_literals;

// Waits up to ten seconds for `done`; a generous bound that only a broken pool reaches.
bool Eventually(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Threads of this process, as the kernel counts them.
size_t TasksOfThisProcess() {
  size_t n = 0;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(dir);
  return n;
}

// Lets calls through once `count` of them are inside at the same time.
class Barrier {
 public:
  explicit Barrier(int count) : left_(count) {}
  // False when the others did not all arrive in time.
  bool ArriveAndWait() {
    std::unique_lock lock(mu_);
    if (--left_ == 0) cv_.notify_all();
    return cv_.wait_for(lock, 10s, [&] { return left_ <= 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int left_;
};

TEST(ParkedThreads, TheNextCallTakesTheParkedThread) {
  ParkedThreads threads(2);
  std::atomic<std::thread::id> first, second;
  std::atomic<int> done{0};
  ASSERT_TRUE(threads.Run([&] {
    first = std::this_thread::get_id();
    ++done;
  }));
  ASSERT_TRUE(Eventually([&] { return done == 1 && threads.Parked() == 1; }));
  ASSERT_TRUE(threads.Run([&] {
    second = std::this_thread::get_id();
    ++done;
  }));
  ASSERT_TRUE(Eventually([&] { return done == 2 && threads.Parked() == 1; }));
  EXPECT_EQ(first.load(), second.load());
  EXPECT_NE(first.load(), std::this_thread::get_id());
  EXPECT_EQ(threads.Threads(), 1u);
}

TEST(ParkedThreads, GrowsSoThatBlockedCallsNeverWaitForEachOtherThenKeepsOnlyMaxParked) {
  constexpr int kCalls = 12;
  for (size_t maxParked : {size_t{0}, size_t{3}}) {
    SCOPED_TRACE(maxParked);
    ParkedThreads threads(maxParked);
    // Every round: all calls blocked inside at once, which only threads of their own allow.
    for (int round = 0; round < 2; ++round) {
      Barrier all(kCalls);
      std::atomic<int> met{0}, done{0};
      std::mutex idsMu;
      std::vector<std::thread::id> ids;
      for (int i = 0; i < kCalls; ++i) {
        ASSERT_TRUE(threads.Run([&] {
          if (all.ArriveAndWait()) ++met;
          {
            std::lock_guard lock(idsMu);
            ids.push_back(std::this_thread::get_id());
          }
          ++done;
        }));
      }
      ASSERT_TRUE(Eventually([&] { return done == kCalls; }));
      EXPECT_EQ(met, kCalls);
      std::sort(ids.begin(), ids.end());
      EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
      ASSERT_TRUE(Eventually([&] { return threads.Threads() == maxParked; }));
      EXPECT_EQ(threads.Parked(), maxParked);
    }
  }
}

TEST(ParkedThreads, DestructionWaitsForRunningCallsAndEndsEveryThread) {
  const size_t before = TasksOfThisProcess();
  std::atomic<int> finished{0};
  {
    ParkedThreads threads(4);
    // Two parked, one still running when the set goes.
    Barrier two(2);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(threads.Run([&] { two.ArriveAndWait(); }));
    ASSERT_TRUE(Eventually([&] { return threads.Parked() == 2; }));
    ASSERT_TRUE(threads.Run([&] {
      std::this_thread::sleep_for(50ms);
      ++finished;
    }));
  }
  EXPECT_EQ(finished, 1);
  // A thread that has said it ends leaves the kernel's list a moment later.
  EXPECT_TRUE(Eventually([&] { return TasksOfThisProcess() == before; }))
      << TasksOfThisProcess() << " threads, " << before << " before";
}

TEST(ParkedThreads, ACallMayStartAnother) {
  ParkedThreads threads(1);
  std::atomic<bool> inner{false};
  ASSERT_TRUE(threads.Run([&] { threads.Run([&] { inner = true; }); }));
  EXPECT_TRUE(Eventually([&] { return inner.load(); }));
}

}  // namespace
}  // namespace sg
