#pragma once

// HTTP basic authentication against the users of the web configuration.

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "webconfig/bcrypt.h"
#include "webconfig/success_cache.h"
#include "webconfig/web_config.h"

namespace sg::webconfig {

/// The outcome of one check. All but kGranted are answered with 401 and a Basic challenge.
enum class AuthResult {
  kGranted,
  kMissing,    // no Authorization header
  kMalformed,  // not the Basic scheme, bad base64, no ":", too long
  kDenied,     // unknown user or wrong password
};

/// Checks Authorization values against users and their bcrypt hashes. A successful check is
/// remembered (see SuccessCache), so the same credentials again cost no bcrypt run; a failed
/// one is not, so guessing costs bcrypt's price every time. bcrypt runs one at a time, which
/// keeps a flood of wrong passwords to one core. An unknown user costs a bcrypt run as well
/// (against another user's hash), so timing does not tell which users exist. Passwords are
/// compared through their hashes in constant time. Nothing is logged.
/// Thread safety: Check and CheckCached may be called from any thread at once.
class BasicAuth {
 public:
  /// The password hashing: what crypt(3) makes of a password under a stored hash (`Bcrypt`);
  /// tests count its calls.
  using Hasher = std::function<std::string(std::string_view password, const std::string& hash)>;

  static constexpr size_t kCacheCapacity = 256;

  /// Users as the web configuration lists them, at least one; a name given twice keeps its
  /// first hash.
  explicit BasicAuth(const std::vector<User>& users, Hasher hasher = Bcrypt,
                     size_t cache_capacity = kCacheCapacity);

  BasicAuth(const BasicAuth&) = delete;
  BasicAuth& operator=(const BasicAuth&) = delete;

  /// Checks the value of a request's Authorization header (nothing: the request has none). May
  /// run bcrypt, tens of milliseconds of CPU, and wait for another check's run: call it where
  /// blocking is allowed.
  AuthResult Check(std::optional<std::string_view> authorization) const;

  /// What Check would answer, when that needs no bcrypt run (no header, a malformed one, or
  /// credentials that passed before); nothing otherwise. Never blocks on bcrypt.
  std::optional<AuthResult> CheckCached(std::optional<std::string_view> authorization) const;

 private:
  std::unordered_map<std::string, std::string> hashes_;  // user -> stored hash
  std::string decoy_hash_;  // checked for unknown users, for the time it takes
  Hasher hasher_;
  mutable std::mutex hashing_;  // held for each hasher_ call: one bcrypt run at a time
  mutable SuccessCache cache_;
};

}  // namespace sg::webconfig
