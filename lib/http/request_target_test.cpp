#include "http/request_target.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sg::http {
namespace {

TEST(ParseRequestTarget, SplitsTheFormsAndRefusesTheRest) {
  struct Case {
    const char* method;
    const char* target;
    std::optional<std::pair<const char*, const char*>> want;  // path, query
  } cases[] = {
      // Origin form.
      {"GET", "/", {{"/", ""}}},
      {"GET", "/metrics?x=1&y", {{"/metrics", "x=1&y"}}},
      {"GET", "/a?", {{"/a", ""}}},
      {"GET", "/a?b?c", {{"/a", "b?c"}}},
      {"GET", "//a//b", {{"//a//b", ""}}},
      {"GET", "/%41%2f%e2%82%AC", {{"/%41%2f%e2%82%AC", ""}}},
      // The query is not checked for escapes; the path is.
      {"GET", "/a?%zz", {{"/a", "%zz"}}},
      {"GET", "/%zz", std::nullopt},
      {"GET", "/%4", std::nullopt},
      {"GET", "/a%", std::nullopt},
      {"GET", "/%g0?x", std::nullopt},
      // Absolute form: the authority is dropped.
      {"GET", "http://host:80/p?q", {{"/p", "q"}}},
      {"GET", "http://host", {{"", ""}}},
      {"GET", "http://host?q=/x", {{"", "q=/x"}}},
      {"GET", "svn+ssh.v-2://h/p", {{"/p", ""}}},
      {"GET", "http://h/%zz", std::nullopt},
      // A "?" ends the target's path part before any scheme or authority is read.
      {"GET", "a?b://host/p", std::nullopt},
      {"GET", "/a?http://host/p", {{"/a", "http://host/p"}}},
      // Neither form.
      {"GET", "", std::nullopt},
      {"GET", "noslash", std::nullopt},
      {"GET", "://host/p", std::nullopt},
      {"GET", "1http://host/p", std::nullopt},
      {"GET", "ht_tp://host/p", std::nullopt},
      {"GET", "http:/p", std::nullopt},
      {"GET", "?q", std::nullopt},
      // The asterisk form belongs to OPTIONS.
      {"OPTIONS", "*", {{"*", ""}}},
      {"GET", "*", std::nullopt},
      {"options", "*", std::nullopt},
      {"OPTIONS", "*?x", std::nullopt},
      {"OPTIONS", "/a?x", {{"/a", "x"}}},
  };
  for (const auto& c : cases) {
    const std::string target = c.target;
    const auto got = ParseRequestTarget(c.method, target);
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.method << " " << target;
    if (!got || !c.want) continue;
    EXPECT_EQ(got->path, c.want->first) << target;
    EXPECT_EQ(got->query, c.want->second) << target;
  }
}

}  // namespace
}  // namespace sg::http
