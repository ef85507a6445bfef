#pragma once

// The value of an Authorization header of HTTP's Basic scheme.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace sg::webconfig {

/// A user name and password as a client sent them.
struct Credentials {
  std::string user;
  std::string password;
};

/// The longest Authorization value read; bcrypt reads no more than 72 bytes of a password.
inline constexpr size_t kMaxAuthorizationBytes = 4096;

/// Reads an Authorization value: "Basic " (the scheme in any case), then the padded base64 of
/// "user:password", the user ending at the first ":". Errors, which never show the value: "not
/// the Basic scheme", "longer than 4096 bytes", "malformed base64", "no \":\" after the user".
Result<Credentials> ParseBasicAuthorization(std::string_view value);

}  // namespace sg::webconfig
