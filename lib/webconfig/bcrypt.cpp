#include "webconfig/bcrypt.h"

#include <crypt.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include "base/ascii.h"

namespace sg::webconfig {
namespace {

constexpr size_t kHashLength = 60;  // "$2b$10$" and 53 characters
constexpr size_t kHashPart = 31;    // after the 22 characters of the salt

constexpr bool IsBcryptDigit(char c) { return c == '.' || c == '/' || IsAlpha(c) || IsDigit(c); }

}  // namespace

std::optional<std::string> BcryptProblem(std::string_view hash) {
  if (hash.size() < 4 || hash.substr(0, 2) != "$2" ||
      (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') || hash[3] != '$') {
    return "it must start with $2a$, $2b$ or $2y$";
  }
  if (hash.size() < 7 || !IsDigit(hash[4]) || !IsDigit(hash[5]) || hash[6] != '$') {
    return "the cost must be two digits and \"$\"";
  }
  const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
  if (cost < 4 || cost > 31) return "the cost must be from 04 to 31";
  if (hash.size() != kHashLength) return "it must be 60 characters long";
  for (char c : hash.substr(7)) {
    if (!IsBcryptDigit(c)) return "salt and hash must be characters of ./A-Za-z0-9";
  }
  return std::nullopt;
}

std::string_view BcryptHashPart(std::string_view hash) {
  return hash.substr(hash.size() - std::min(kHashPart, hash.size()));
}

std::string Bcrypt(std::string_view password, const std::string& setting) {
  if (password.find('\0') != std::string_view::npos) return "";
  // 32 KiB of scratch space: too much for the stack of a coroutine's thread.
  auto data = std::make_unique<crypt_data>();
  std::string phrase(password);
  const char* out = crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  // crypt_rn gives null on failure; some libcrypt versions give a text starting with "*".
  std::string hash = out == nullptr || out[0] == '*' ? "" : out;
  // The password and what bcrypt derived from it do not outlive the check in memory.
  explicit_bzero(phrase.data(), phrase.size());
  explicit_bzero(data.get(), sizeof(crypt_data));
  return hash;
}

}  // namespace sg::webconfig
