// The Authorization header's Basic credentials, as any client may send them before it is
// authenticated. Properties: a value that reads gives a user without ":" and credentials that,
// encoded again, read back the same; the input's own bytes as "user:password", encoded, read
// back as that user and password.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "webconfig/authorization.h"

namespace {

std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << 16 |
                       static_cast<uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8 |
                       static_cast<unsigned char>(in[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
  }
  if (const size_t rest = in.size() - i; rest > 0) {
    uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << 16;
    if (rest == 2) n |= static_cast<uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  using sg::webconfig::ParseBasicAuthorization;

  const auto read = ParseBasicAuthorization(input);
  if (read.ok()) {
    FUZZ_CHECK(input.size() <= sg::webconfig::kMaxAuthorizationBytes);
    FUZZ_CHECK(read->user.find(':') == std::string::npos);
    const auto again =
        ParseBasicAuthorization("bAsIc " + Base64(read->user + ":" + read->password));
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(again->user == read->user && again->password == read->password);
  }

  // The input as credentials: the user ends at its first ":".
  const std::string value = "Basic " + Base64(input);
  const auto own = ParseBasicAuthorization(value);
  const size_t colon = input.find(':');
  if (value.size() > sg::webconfig::kMaxAuthorizationBytes || colon == std::string_view::npos) {
    FUZZ_CHECK(!own.ok());
  } else {
    FUZZ_CHECK(own.ok());
    FUZZ_CHECK(own->user == input.substr(0, colon));
    FUZZ_CHECK(own->password == input.substr(colon + 1));
  }
  return 0;
}
