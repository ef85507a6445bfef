#include "metrics/name_order.h"

#include <algorithm>
#include <cstring>

namespace sg::metrics {
namespace {

// Bytes [at, at + 8) of `s` as a big-endian number, zero past its end: two names whose such
// numbers differ are ordered as the numbers are, since a name that ends first is a prefix of
// the other up to there and sorts before it, as the zero does before any other byte. Equal
// numbers say nothing (a zero byte in a name looks like its end), and the names decide.
uint64_t OrderWord(std::string_view s, size_t at) {
  unsigned char bytes[8] = {};
  if (at < s.size()) std::memcpy(bytes, s.data() + at, std::min<size_t>(8, s.size() - at));
  uint64_t word = 0;
  for (unsigned char b : bytes) word = word << 8 | b;
  return word;
}

// A name to be sorted: most names differ within their first 16 bytes, so most comparisons are
// of two numbers, without going to the texts.
struct SortKey {
  uint64_t high;
  uint64_t low;
  uint32_t at;  // position in the names as given
};

}  // namespace

std::vector<uint32_t> StableByteOrder(const std::vector<std::string_view>& names) {
  std::vector<uint32_t> order(names.size());
  bool sorted = true;
  for (size_t i = 0; i < names.size(); ++i) {
    order[i] = static_cast<uint32_t>(i);
    sorted = sorted && (i == 0 || names[i - 1] <= names[i]);
  }
  if (sorted) return order;
  std::vector<SortKey> keys(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    keys[i] = SortKey{OrderWord(names[i], 0), OrderWord(names[i], 8), static_cast<uint32_t>(i)};
  }
  std::sort(keys.begin(), keys.end(), [&names](const SortKey& a, const SortKey& b) {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    if (int c = names[a.at].compare(names[b.at]); c != 0) return c < 0;
    return a.at < b.at;
  });
  for (size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].at;
  return order;
}

}  // namespace sg::metrics
