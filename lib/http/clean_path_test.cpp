/*
 * Checks CleanPath against a table of input and expected outputs: empty and relative paths,
 * repeated slashes, "." and ".." elements, trailing slashes, and dots inside element names.
 */
#include "http/clean_path.h"

#include <gtest/gtest.h>

#include <utility>

namespace sg::http {
namespace {

TEST(CleanPath, FollowsTheClassicRules) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"a/b", "/a/b"},
      {"//a//b//", "/a/b/"},
      {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},
      {"/../a", "/a"},
      {"/a/.", "/a"},
      {"/a/./", "/a/"},
      {"/a/..", "/"},
      {"/a/../", "/"},
      {"/a/b/../../..", "/"},
      {"/a..b/.c", "/a..b/.c"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

}  // namespace
}  // namespace sg::http
