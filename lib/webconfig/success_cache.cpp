/*
 * Remembers successful triples as HMAC-SHA256 digests under a random key drawn per instance. Key
 * turns a triple into a digest, Contains looks it up, and Add inserts it. A deque records
 * insertion order, so the oldest digest is evicted once the capacity is passed. The set and the
 * deque hold the same digests under one mutex.
 */
#include "webconfig/success_cache.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <string.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace sg::webconfig {
namespace {

// Each text with its length in front, so that no two triples give the same bytes.
void AppendField(std::string& out, std::string_view field) {
  const uint64_t n = field.size();
  // The length's raw bytes go in host byte order. That is enough here, since digests are only ever
  // compared with others made by the same object.
  out.append(reinterpret_cast<const char*>(&n), sizeof n);
  out.append(field);
}

}  // namespace

SuccessCache::SuccessCache(size_t capacity) : capacity_(capacity) {
  // When RAND_bytes fails, keyed_ stays false and every Key call fails, so the cache never holds
  // or matches anything.
  keyed_ = RAND_bytes(key_.data(), static_cast<int>(key_.size())) == 1;
}

size_t SuccessCache::DigestHash::operator()(const Digest& d) const {
  // The digest is uniformly spread already.
  size_t h;
  std::memcpy(&h, d.data(), sizeof h);
  return h;
}

bool SuccessCache::Key(std::string_view user, std::string_view hash, std::string_view password,
                       Digest& out) const {
  if (!keyed_) return false;
  std::string data;
  data.reserve(3 * sizeof(uint64_t) + user.size() + hash.size() + password.size());
  AppendField(data, user);
  AppendField(data, hash);
  AppendField(data, password);
  unsigned int n = 0;
  const bool ok = HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(),
                       &n) != nullptr &&
                  n == out.size();
  explicit_bzero(data.data(), data.size());
  return ok;
}

bool SuccessCache::Contains(std::string_view user, std::string_view hash,
                            std::string_view password) const {
  Digest d;
  if (!Key(user, hash, password, d)) return false;
  std::lock_guard lock(mu_);
  return entries_.count(d) != 0;
}

void SuccessCache::Add(std::string_view user, std::string_view hash, std::string_view password) {
  Digest d;
  if (capacity_ == 0 || !Key(user, hash, password, d)) return;
  std::lock_guard lock(mu_);
  // A duplicate is not inserted again and keeps its first place in the order, so adding it again
  // does not make it younger.
  if (!entries_.insert(d).second) return;
  order_.push_back(d);
  if (order_.size() > capacity_) {
    entries_.erase(order_.front());
    order_.pop_front();
  }
}

size_t SuccessCache::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace sg::webconfig
