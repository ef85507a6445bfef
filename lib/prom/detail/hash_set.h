#pragma once

// Private to the metrics library: the set of sample hashes behind the gather's duplicate check.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace sg::prom::detail {

/// An open-addressing set of 64-bit hashes; cheaper than a node per sample.
/// Thread safety: none.
class HashSet {
 public:
  /// Sized for `expected` entries without growing.
  explicit HashSet(size_t expected)
      : slots_(std::bit_ceil(std::max<size_t>(1024, expected * 2)), 0) {}
  size_t size() const { return size_; }
  /// Returns false when `h` was already in the set.
  bool Insert(uint64_t h) {
    if (h == 0) h = 1;  // 0 marks a free slot
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    if (!Place(slots_, h)) return false;
    ++size_;
    return true;
  }

 private:
  static bool Place(std::vector<uint64_t>& slots, uint64_t h) {
    const size_t mask = slots.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      if (slots[i] == h) return false;
      if (slots[i] == 0) {
        slots[i] = h;
        return true;
      }
    }
  }
  void Grow() {
    std::vector<uint64_t> bigger(slots_.size() * 2, 0);
    for (uint64_t h : slots_) {
      if (h != 0) Place(bigger, h);
    }
    slots_ = std::move(bigger);
  }

  std::vector<uint64_t> slots_;
  size_t size_ = 0;
};

}  // namespace sg::prom::detail
