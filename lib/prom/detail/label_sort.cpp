#include "prom/detail/label_sort.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace sg::prom::detail {

// std::string::compare without the call to memcmp, which costs more than comparing the short
// texts label values mostly are: eight bytes at a time, as big-endian integers, so that the
// first differing byte decides as an unsigned one.
int CompareLabelValues(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t wa, wb;
    std::memcpy(&wa, a.data() + i, 8);
    std::memcpy(&wb, b.data() + i, 8);
    if (wa != wb) {
      if constexpr (std::endian::native == std::endian::little) {
        wa = __builtin_bswap64(wa);
        wb = __builtin_bswap64(wb);
      }
      return wa < wb ? -1 : 1;
    }
  }
  for (; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool LessByLabelValues(const ConstMetric& a, const ConstMetric& b) {
  const auto& av = a.label_values();
  const auto& bv = b.label_values();
  if (av.size() != bv.size()) return av.size() < bv.size();
  if (av.size() == 1) return CompareLabelValues(av[0], bv[0]) < 0;
  const auto& ao = a.desc().label_order();
  const auto& bo = b.desc().label_order();
  for (size_t i = 0; i < av.size(); ++i) {
    const int c = CompareLabelValues(av[ao[i]], bv[bo[i]]);
    if (c != 0) return c < 0;
  }
  return false;
}

// Sorts through a compact array of keys: the eight bytes of the first label value that follow
// the prefix all first values share, as one big-endian integer. Most comparisons are then one
// integer comparison; equal keys fall back to comparing the texts.
void SortByLabelValues(std::vector<ConstMetric>& metrics) {
  if (std::is_sorted(metrics.begin(), metrics.end(), LessByLabelValues)) return;
  auto first_value = [](const ConstMetric& m) -> std::string_view {
    const auto& values = m.label_values();
    return values.empty() ? std::string_view() : values[m.desc().label_order()[0]];
  };
  const std::string_view first0 = first_value(metrics[0]);
  size_t common = first0.size();
  for (const ConstMetric& m : metrics) {
    const std::string_view v = first_value(m);
    const size_t n = std::min(common, v.size());
    common = std::mismatch(v.begin(), v.begin() + n, first0.begin()).first - v.begin();
  }
  struct Key {
    uint64_t window;
    std::string_view first;
    uint32_t count;
    uint32_t index;
  };
  std::vector<Key> keys;
  keys.reserve(metrics.size());
  bool one_count = true;
  uint64_t differing = 0;  // bits in which some window differs from the first
  for (size_t i = 0; i < metrics.size(); ++i) {
    const std::string_view v = first_value(metrics[i]);
    uint64_t window = 0;
    for (size_t j = 0; j < 8; ++j) {
      const size_t at = common + j;
      window = (window << 8) | (at < v.size() ? static_cast<unsigned char>(v[at]) : 0);
    }
    keys.push_back(Key{window, v, static_cast<uint32_t>(metrics[i].label_values().size()),
                       static_cast<uint32_t>(i)});
    one_count = one_count && keys[i].count == keys[0].count;
    differing |= window ^ keys[0].window;
  }
  auto less = [&metrics](const Key& a, const Key& b) {
    if (a.count != b.count) return a.count < b.count;
    if (a.window != b.window) return a.window < b.window;
    const int c = a.first.compare(b.first);
    if (c != 0 || a.count <= 1) return c < 0;
    return LessByLabelValues(metrics[a.index], metrics[b.index]);
  };
  if (!one_count) {
    std::sort(keys.begin(), keys.end(), less);
  } else {
    // Radix sort by window, a byte at a time from the last, skipping the bytes all windows
    // share; then only runs of equal windows need the full comparison.
    std::vector<Key> spare(keys.size());
    for (int shift = 0; shift < 64; shift += 8) {
      if (((differing >> shift) & 0xFF) == 0) continue;
      std::array<size_t, 257> start{};
      for (const Key& k : keys) ++start[((k.window >> shift) & 0xFF) + 1];
      for (size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
      for (const Key& k : keys) spare[start[(k.window >> shift) & 0xFF]++] = k;
      keys.swap(spare);
    }
    for (size_t i = 0; i < keys.size();) {
      size_t j = i + 1;
      while (j < keys.size() && keys[j].window == keys[i].window) ++j;
      if (j - i > 1) std::sort(keys.begin() + i, keys.begin() + j, less);
      i = j;
    }
  }
  std::vector<ConstMetric> sorted;
  sorted.reserve(metrics.size());
  for (const Key& k : keys) sorted.push_back(std::move(metrics[k.index]));
  metrics = std::move(sorted);
}

}  // namespace sg::prom::detail
