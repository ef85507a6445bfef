#include "metrics/name_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace sg::metrics {
namespace {

// The plain way: a stable sort of the positions, comparing the names as texts.
std::vector<uint32_t> Expected(const std::vector<std::string_view>& names) {
  std::vector<uint32_t> order(names.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&names](uint32_t a, uint32_t b) { return names[a] < names[b]; });
  return order;
}

TEST(StableByteOrder, SameAsAStableSortOfTheTexts) {
  // Names from bytes that test each part of the order: a zero byte, which looks like a name's
  // end, bytes from 0x80 up, which must sort after ASCII, and lengths on each side of 8 and 16
  // bytes, where the names stop being compared as numbers. Few kinds of bytes, so that names
  // repeat and share long prefixes. The seed is fixed: the same names on every run.
  const std::string alphabet("\0a.\x7f\x80\xff", 6);
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> texts(1 + random() % 40);
    for (std::string& t : texts) {
      const size_t length = random() % 26;
      const size_t kinds = 1 + round % alphabet.size();
      for (size_t i = 0; i < length; ++i) t += alphabet[random() % kinds];
    }
    if (round % 5 == 0) std::sort(texts.begin(), texts.end());  // the path for sorted names
    const std::vector<std::string_view> names(texts.begin(), texts.end());
    ASSERT_EQ(StableByteOrder(names), Expected(names)) << "round " << round;
  }
}

}  // namespace
}  // namespace sg::metrics
