// UTF-8 decoding and the repair of peer names: the decoder agrees with a reference decoder
// written from the encoding's bit patterns at every position; the repair's output is valid
// UTF-8, equals its input when that is valid, and repairs a valid prefix and the rest apart.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "check.h"
#include "metrics/metrics.h"

namespace {

// The length and code point of the well-formed sequence at the start of `s`, or 0: decode by
// the lead byte's pattern, then refuse overlong forms, surrogates and values past U+10FFFF.
size_t ReferenceDecode(std::string_view s, char32_t* rune) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  size_t n;
  char32_t c, least;
  if ((b0 & 0x80) == 0) {
    *rune = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    n = 2, c = b0 & 0x1F, least = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, c = b0 & 0x0F, least = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, c = b0 & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < least || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
  *rune = c;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view s(reinterpret_cast<const char*>(data), size);

  bool valid = true;
  size_t firstInvalid = s.size();
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t got = 0, want = 0;
    const size_t n = sg::utf8::Decode(s.substr(i), &got);
    const size_t m = ReferenceDecode(s.substr(i), &want);
    FUZZ_CHECK(n == m && (n == 0 || got == want));
    FUZZ_CHECK(sg::utf8::SequenceLength(s.substr(i)) == n);
  }
  for (size_t i = 0; i < s.size();) {
    char32_t r = 0;
    const size_t n = ReferenceDecode(s.substr(i), &r);
    if (n == 0) {
      valid = false;
      firstInvalid = i;
      break;
    }
    i += n;
  }
  FUZZ_CHECK(sg::utf8::Valid(s) == valid);

  const std::string repaired = sg::metrics::ToValidUtf8(s);
  FUZZ_CHECK(sg::utf8::Valid(repaired));
  FUZZ_CHECK(!valid || repaired == s);
  if (!valid) {
    // The valid prefix is kept as it is, and the rest is repaired on its own.
    const std::string_view prefix = s.substr(0, firstInvalid);
    FUZZ_CHECK(repaired == std::string(prefix) + sg::metrics::ToValidUtf8(s.substr(firstInvalid)));
    FUZZ_CHECK(repaired != s);
  }
  return 0;
}
