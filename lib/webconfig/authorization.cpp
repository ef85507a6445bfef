#include "webconfig/authorization.h"

#include <cstdint>
#include <optional>

#include "base/ascii.h"

namespace sg::webconfig {
namespace {

// The value of a character of base64's standard alphabet, or -1.
constexpr int Sextet(char c) {
  if (IsUpper(c)) return c - 'A';
  if (IsLower(c)) return c - 'a' + 26;
  if (IsDigit(c)) return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Padded base64 in the standard alphabet, nothing else: no white space, no missing padding.
std::optional<std::string> DecodeBase64(std::string_view in) {
  if (in.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  while (padding < 2 && padding < in.size() && in[in.size() - 1 - padding] == '=') ++padding;
  std::string out;
  out.reserve(in.size() / 4 * 3);
  uint32_t bits = 0;
  int held = 0;
  for (char c : in.substr(0, in.size() - padding)) {
    const int v = Sextet(c);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xff);
    }
  }
  // One character alone in its group of four carries no whole byte.
  if (held >= 6) return std::nullopt;
  return out;
}

}  // namespace

Result<Credentials> ParseBasicAuthorization(std::string_view value) {
  constexpr std::string_view kScheme = "Basic ";
  if (value.size() < kScheme.size() ||
      !EqualsIgnoreCase(value.substr(0, kScheme.size()), kScheme)) {
    return Error("not the Basic scheme");
  }
  if (value.size() > kMaxAuthorizationBytes) {
    return Error("longer than " + std::to_string(kMaxAuthorizationBytes) + " bytes");
  }
  std::optional<std::string> decoded = DecodeBase64(value.substr(kScheme.size()));
  if (!decoded) return Error("malformed base64");
  const size_t colon = decoded->find(':');
  if (colon == std::string::npos) return Error("no \":\" after the user");
  return Credentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

}  // namespace sg::webconfig
