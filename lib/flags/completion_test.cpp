// Candidates for shell completion.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flags/flags.h"
#include "flags/service_flags_for_test.h"

namespace sg::flags {
namespace {

TEST(FlagsCompletion, CandidatesForTheLastWord) {
  struct Case {
    std::vector<std::string> words;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"--c"}, "--config\n"},
      {{"--"},
       "--help\n--scrape_uri\n--insecure\n--config\n--rate_limit_interval\n--rate_limit_size\n"
       "--use_ratelimit\n"},
      // Flags already given are not offered again (a repeat is an error).
      {{"--insecure", "-c/a", "--rate_limit_interval=1s", "--rate_limit_size", "5", "--"},
       "--help\n--scrape_uri\n--use_ratelimit\n"},
      {{"--no-i"}, "--no-insecure\n"},
      // A value is expected: nothing, so the shell completes file names.
      {{"--config", ""}, ""},
      {{"-c", "/et"}, ""},
      {{"--config=/et"}, ""},
      {{"--config", "=", "/et"}, ""},
      {{"--r"}, "--rate_limit_interval\n--rate_limit_size\n"},
      {{"--zzz"}, ""},
  };
  for (const auto& c : cases) {
    ServiceFlags f;
    EXPECT_EQ(f.p.CompletionCandidates(c.words), c.want) << ::testing::PrintToString(c.words);
  }
}

}  // namespace
}  // namespace sg::flags
