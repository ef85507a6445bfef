#pragma once

// Remembers successful password checks, so that a client that sends the same credentials with
// every scrape pays bcrypt's cost once.

#include <array>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string_view>
#include <unordered_set>

namespace sg::webconfig {

/// A bounded set of (user, stored hash, password) triples that passed a check. It holds none of
/// them: only a keyed SHA-256 digest (HMAC under a key drawn at construction) of each, which
/// tells nothing about the password without the key. When full, the oldest entry makes room.
/// The stored hash is part of the entry, so a changed hash never matches an old entry.
/// Thread safety: all members may be called from any thread at once.
class SuccessCache {
 public:
  /// A cache of at most `capacity` entries; 0 remembers nothing.
  explicit SuccessCache(size_t capacity);

  SuccessCache(const SuccessCache&) = delete;
  SuccessCache& operator=(const SuccessCache&) = delete;

  /// Whether the triple was added and is still held.
  bool Contains(std::string_view user, std::string_view hash, std::string_view password) const;

  /// Remembers the triple.
  void Add(std::string_view user, std::string_view hash, std::string_view password);

  /// The number of entries held.
  size_t size() const;

 private:
  using Digest = std::array<unsigned char, 32>;
  struct DigestHash {
    size_t operator()(const Digest& d) const;
  };

  // The digest of the triple, or false when OpenSSL fails (then nothing is remembered).
  bool Key(std::string_view user, std::string_view hash, std::string_view password,
           Digest& out) const;

  const size_t capacity_;
  std::array<unsigned char, 32> key_{};
  bool keyed_ = false;     // a key was drawn; without one the cache stays empty
  mutable std::mutex mu_;  // guards entries_ and order_
  std::unordered_set<Digest, DigestHash> entries_;
  std::deque<Digest> order_;  // oldest first
};

}  // namespace sg::webconfig
