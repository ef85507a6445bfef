/*
 * Checks Basic credentials by parsing the header, looking up the user's stored hash, and then
 * either answering from the success cache or running the hasher and comparing the result.
 * CheckCached does the same parsing and lookup but never hashes, so it gives no answer when a
 * hasher run would be needed. Check adds each success to the cache, and later CheckCached calls
 * read it from there. An unknown user is hashed against the first user's hash.
 */
#include "webconfig/basic_auth.h"

#include <openssl/crypto.h>

#include <string_view>
#include <utility>

#include "webconfig/authorization.h"

namespace sg::webconfig {
namespace {

// The size test comes first because CRYPTO_memcmp compares a fixed number of bytes, taking the
// same time for any content.
bool SameBytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Whether `computed`, what the hasher made of a password under `stored`, matches it. For bcrypt
// only the hash proper counts: the salt is the stored one, but crypt(3) may spell it otherwise.
bool SameHash(const std::string& computed, const std::string& stored) {
  // When BcryptProblem reports something about the stored hash, it is not read as bcrypt and the
  // whole strings must match.
  if (BcryptProblem(stored)) return SameBytes(computed, stored);
  // The computed value must itself be well-formed bcrypt before its hash part is taken.
  return !BcryptProblem(computed) && SameBytes(BcryptHashPart(computed), BcryptHashPart(stored));
}

}  // namespace

BasicAuth::BasicAuth(const std::vector<User>& users, Hasher hasher, size_t cache_capacity)
    : hasher_(std::move(hasher)), cache_(cache_capacity) {
  // emplace leaves an existing name untouched, so a repeated name keeps its first hash.
  for (const User& u : users) hashes_.emplace(u.name, u.hash);
  // With no users the decoy stays empty, and Check then denies unknown users without hashing.
  if (!users.empty()) decoy_hash_ = users.front().hash;
}

std::optional<AuthResult> BasicAuth::CheckCached(
    std::optional<std::string_view> authorization) const {
  if (!authorization) return AuthResult::kMissing;
  auto credentials = ParseBasicAuthorization(*authorization);
  if (!credentials.ok()) return AuthResult::kMalformed;
  auto it = hashes_.find(credentials->user);
  if (it != hashes_.end() && cache_.Contains(it->first, it->second, credentials->password)) {
    return AuthResult::kGranted;
  }
  // An unknown user gets nothing here, like a known user not yet cached, so it goes on to the full
  // check.
  return std::nullopt;
}

AuthResult BasicAuth::Check(std::optional<std::string_view> authorization) const {
  if (!authorization) return AuthResult::kMissing;
  auto credentials = ParseBasicAuthorization(*authorization);
  if (!credentials.ok()) return AuthResult::kMalformed;
  const std::string& password = credentials->password;
  auto it = hashes_.find(credentials->user);
  const bool known = it != hashes_.end();
  if (known && cache_.Contains(it->first, it->second, password)) return AuthResult::kGranted;
  const std::string& hash = known ? it->second : decoy_hash_;
  if (hash.empty()) return AuthResult::kDenied;
  std::string computed;
  {
    // Only the hasher call is serialized; parsing and cache lookups run outside the lock.
    std::lock_guard lock(hashing_);
    computed = hasher_(password, hash);
  }
  // An unknown user is denied even when the decoy matches. For example, "mallory:secret" hashed
  // against alice's "hash:secret" matches but is still refused.
  if (!known || !SameHash(computed, hash)) return AuthResult::kDenied;
  cache_.Add(it->first, it->second, password);
  return AuthResult::kGranted;
}

}  // namespace sg::webconfig
