// Authorization values: what a client may send and what is refused before any password check.

#include "webconfig/authorization.h"

#include <gtest/gtest.h>

#include <string>

namespace sg::webconfig {
namespace {

// A case whose user_or_error starts with "error: " expects that message; any other case expects
// success. The error rows leave password at its empty default.
TEST(BasicAuthorization, ValuesGiveCredentialsOrAReason) {
  const struct {
    std::string value;
    std::string user_or_error;  // the user, or the error
    std::string password = "";
  } cases[] = {
      {"Basic dXNlcjpwYXNz", "user", "pass"},
      {"basic dXNlcjpwYXNz", "user", "pass"},
      {"BASIC dXNlcjpwYXNz", "user", "pass"},
      {"Basic dXNlcjo=", "user", ""},
      {"Basic Ojp4", "", ":x"},
      {"Basic YTpiOmM=", "a", "b:c"},
      {"Basic dXNlcjpwYcOfd29yZA==", "user", "pa\xc3\x9fword"},
      {"Bearer dXNlcjpwYXNz", "error: not the Basic scheme"},
      {"Basic", "error: not the Basic scheme"},
      {"", "error: not the Basic scheme"},
      {"Basicx dXNlcjpwYXNz", "error: not the Basic scheme"},
      {"Basic  dXNlcjpwYXNz", "error: malformed base64"},
      {"Basic dXNlcjpwYXNz ", "error: malformed base64"},
      {"Basic dXNlcjpwYXM", "error: malformed base64"},
      {"Basic dXNlcjpwYXM==", "error: malformed base64"},
      {"Basic dX*lcjpwYXNz", "error: malformed base64"},
      {"Basic dXNl=jpwYXNz", "error: malformed base64"},
      {"Basic dXNlcjpwYX=z", "error: malformed base64"},
      {"Basic dXNlcjpwYXN===", "error: malformed base64"},
      {"Basic ====", "error: malformed base64"},
      {"Basic dXNlcg==", "error: no \":\" after the user"},
      {"Basic ", "error: no \":\" after the user"},
      // 4094 bytes, the last three of the base64 ":"; then one byte too many.
      {"Basic " + std::string(4084, 'A') + "Og==", std::string(3063, '\0'), ""},
      {"Basic " + std::string(4091, 'A'), "error: longer than 4096 bytes"},
      {"Basic " + std::string(1 << 20, 'A'), "error: longer than 4096 bytes"},
  };
  for (const auto& c : cases) {
    auto got = ParseBasicAuthorization(c.value);
    // Only the first 40 characters go into failure messages, so the megabyte case does not flood
    // the output.
    const std::string shown = c.value.substr(0, 40);
    // rfind with position 0 tests for the "error: " prefix.
    if (c.user_or_error.rfind("error: ", 0) == 0) {
      ASSERT_FALSE(got.ok()) << shown;
      EXPECT_EQ("error: " + got.error().message(), c.user_or_error) << shown;
      continue;
    }
    // ASSERT stops the case before got-> is read on a failed parse. The streamed error() is
    // evaluated only when the assertion fails, which is when got holds an error. In the long case,
    // 4088 base64 characters minus two padding decode to 3064 bytes: 3063 zero bytes and ":", so
    // the password is empty. 6+4091 = 4097 bytes is refused for length, before its
    // non-multiple-of-four base64 is looked at.
    ASSERT_TRUE(got.ok()) << shown << ": " << got.error().message();
    EXPECT_EQ(got->user, c.user_or_error) << shown;
    EXPECT_EQ(got->password, c.password) << shown;
  }
}

}  // namespace
}  // namespace sg::webconfig
