// Candidates for shell completion.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flags/flags.h"
#include "flags/tool_flags_for_test.h"

namespace sg::flags {
namespace {

TEST(FlagsCompletion, CandidatesForTheLastWord) {
  struct Case {
    std::vector<std::string> words;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"--f"}, "--file\n"},
      {{"--"},
       "--help\n--target\n--verbose\n--file\n--retry_wait\n--retries\n"
       "--dry_run\n"},
      // Flags already given are not offered again (a repeat is an error).
      {{"--verbose", "-f/a", "--retry_wait=1s", "--retries", "5", "--"},
       "--help\n--target\n--dry_run\n"},
      {{"--no-v"}, "--no-verbose\n"},
      // A value is expected: nothing, so the shell completes file names.
      {{"--file", ""}, ""},
      {{"-f", "/et"}, ""},
      {{"--file=/et"}, ""},
      {{"--file", "=", "/et"}, ""},
      {{"--r"}, "--retry_wait\n--retries\n"},
      {{"--zzz"}, ""},
  };
  for (const auto& c : cases) {
    ToolFlags f;
    EXPECT_EQ(f.p.CompletionCandidates(c.words), c.want) << ::testing::PrintToString(c.words);
  }
}

}  // namespace
}  // namespace sg::flags
