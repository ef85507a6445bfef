/*
 * Drives WriteAll through a pipe whose writer is signalled while it blocks, through a descriptor
 * that refuses writes and with empty data, and ReadFileCapped over temporary files around the cap
 * and over paths whose open or read fails.
 */
#include "base/fd_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace sg {
namespace {

std::atomic<int> interruptions{0};
// Only counts, so the test can show that at least one signal landed while the writer ran.
void CountInterruption(int) { interruptions.fetch_add(1); }

TEST(WriteAll, DeliversEveryByteThroughPartialAndInterruptedWrites) {
  // A handler without SA_RESTART: a write blocked on the full pipe returns early, with part of
  // the data or with EINTR.
  struct sigaction sa {
  }, old{};
  sa.sa_handler = CountInterruption;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // 4 MiB, far more than a pipe buffer holds, so the writer blocks many times; the byte pattern
  // shifts every 4096 bytes so that a lost, repeated or reordered chunk changes the result.
  std::string data(4 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);

  WriteOutcome outcome;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    outcome = WriteAll(fds[1], data);
    done = true;
  });
  std::string got;
  char buf[1000];  // small reads: the writer meets a full pipe again and again
  while (got.size() < data.size()) {
    // A signal goes out before each read while the writer may still be blocked in write; once done
    // is set there is nothing left to interrupt.
    if (!done) ::pthread_kill(writer.native_handle(), SIGUSR1);
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<size_t>(n));
  }
  writer.join();
  ::close(fds[0]);
  ::close(fds[1]);
  ::sigaction(SIGUSR1, &old, nullptr);

  EXPECT_GT(interruptions.load(), 0);
  EXPECT_EQ(outcome.error, 0);
  EXPECT_EQ(outcome.written, data.size());
  EXPECT_TRUE(got == data);
}

TEST(WriteAll, StopsAtTheFirstFailure) {
  // On a read-only /dev/null the first write fails with EBADF, so nothing counts as written.
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const WriteOutcome outcome = WriteAll(fd, "text");
  ::close(fd);
  EXPECT_EQ(outcome.error, EBADF);
  EXPECT_EQ(outcome.written, 0u);

  // Empty data never enters the loop, so the invalid descriptor -1 is never used and no error is
  // reported.
  const WriteOutcome nothing = WriteAll(-1, "");
  EXPECT_EQ(nothing.error, 0);
  EXPECT_EQ(nothing.written, 0u);
}

class ReadFileCappedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/fd_io_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::remove((dir_ + "/f").c_str());
    ::rmdir(dir_.c_str());
  }
  std::string Write(const std::string& content) {
    const std::string path = dir_ + "/f";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    return path;
  }
  std::string dir_;
};

TEST_F(ReadFileCappedTest, ReadsUpToTheLimitAndTellsWhetherMoreFollows) {
  // 300 KiB spans several 64 KiB read chunks; a letter every 1000 bytes makes a misplaced chunk
  // visible.
  std::string big(300 * 1024, 'x');
  for (size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('a' + i % 26);
  struct Case {
    size_t size, limit;
    bool truncated;
  } cases[] = {
      {0, 0, false},
      {0, 10, false},
      {5, 10, false},
      {10, 10, false},
      {11, 10, true},
      {1, 0, true},
      {big.size(), 65536, true},
      {big.size(), big.size(), false},
      {big.size(), big.size() - 1, true},
      {big.size(), SIZE_MAX, false},
  };
  for (const auto& c : cases) {
    const std::string content = big.substr(0, c.size);
    const FileRead got = ReadFileCapped(Write(content), c.limit);
    EXPECT_EQ(got.error, 0) << c.size << " " << c.limit;
    EXPECT_EQ(got.truncated, c.truncated) << c.size << " " << c.limit;
    EXPECT_TRUE(got.data == content.substr(0, c.limit)) << c.size << " " << c.limit;
  }
}

TEST_F(ReadFileCappedTest, ReportsTheFailedCall) {
  struct Case {
    std::string path;
    int error;
    std::string_view call;
  } cases[] = {
      {dir_ + "/missing", ENOENT, "open"},
      {dir_, EISDIR, "read"},
  };
  // A directory opens read-only, so its failure comes from read as EISDIR, and the data is cleared
  // after that failure.
  for (const auto& c : cases) {
    const FileRead got = ReadFileCapped(c.path, 100);
    EXPECT_EQ(got.error, c.error) << c.path;
    EXPECT_EQ(got.call, c.call) << c.path;
    EXPECT_EQ(got.data, "") << c.path;
  }
}

}  // namespace
}  // namespace sg
