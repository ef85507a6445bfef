/*
 * Checks that ErrnoMessage keeps the C library's wording, that ErrnoText lowers the first letter
 * unless the second is upper case, and that unknown numbers asked for from many threads at once
 * each come back with their own number.
 */
#include "base/errno_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <vector>

namespace sg {
namespace {

TEST(ErrnoText, LowerCaseButForAbbreviations) {
  struct Case {
    int err;
    std::string_view message, text;
  } cases[] = {
      {ENOENT, "No such file or directory", "no such file or directory"},
      {EACCES, "Permission denied", "permission denied"},
      {EIO, "Input/output error", "input/output error"},
      {EADDRINUSE, "Address already in use", "address already in use"},
      {EDOTDOT, "RFS specific error", "RFS specific error"},
      {EPIPE, "Broken pipe", "broken pipe"},
      {123456, "Unknown error 123456", "unknown error 123456"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrnoMessage(c.err), c.message) << c.err;
    EXPECT_EQ(ErrnoText(c.err), c.text) << c.err;
  }
}

TEST(ErrnoText, UnknownNumbersFromManyThreadsKeepTheirOwnText) {
  // strerror shares one buffer for unknown numbers; each caller here must see its own.
  std::vector<std::thread> threads;
  std::vector<int> wrong(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &wrong] {
      const std::string want = "unknown error " + std::to_string(100000 + t);
      // Each thread asks for its own number, 100000 + t, so text leaking from another thread's
      // call shows as a mismatch; only thread t writes wrong[t], and join makes the counts visible
      // to the checks.
      for (int i = 0; i < 2000; ++i) wrong[t] += ErrnoText(100000 + t) != want;
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << t;
}

}  // namespace
}  // namespace sg
