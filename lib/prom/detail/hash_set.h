#pragma once

// Private to the metrics library: the set of sample hashes behind the gather's duplicate check.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace sg::prom::detail {

/// An open-addressing set of 64-bit hashes; cheaper than a node per sample. Takes no memory
/// until the first insert: most gathers never need it.
/// Thread safety: none.
class HashSet {
 public:
  size_t size() const { return size_; }
  /// Returns false when `h` was already in the set.
  bool Insert(uint64_t h) {
    if (h == 0) h = 1;  // 0 marks a free slot
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    if (!Place(h)) return false;
    ++size_;
    return true;
  }

 private:
  // The slot comes from the top bits of the hash times an odd constant, which depend on all of
  // its bits: hashes that differ only in their high bits do not pile up in one run of slots.
  bool Place(uint64_t h) {
    const size_t mask = slots_.size() - 1;
    for (size_t i = (h * 0x9E3779B97F4A7C15ULL) >> shift_;; i = (i + 1) & mask) {
      if (slots_[i] == h) return false;
      if (slots_[i] == 0) {
        slots_[i] = h;
        return true;
      }
    }
  }
  void Grow() {
    std::vector<uint64_t> old = std::move(slots_);
    const size_t size = old.empty() ? 1024 : 2 * old.size();
    slots_.assign(size, 0);
    shift_ = 64 - std::countr_zero(size);
    for (uint64_t h : old) {
      if (h != 0) Place(h);
    }
  }

  std::vector<uint64_t> slots_;
  size_t size_ = 0;
  int shift_ = 64;
};

}  // namespace sg::prom::detail
