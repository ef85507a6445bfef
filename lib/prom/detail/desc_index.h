#pragma once

// Private to the metrics library: the family of each descriptor met in one gather, by address.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "prom/desc.h"

namespace sg::prom::detail {

/// Descriptor addresses and what a gather knows of them, in one open-addressing table: it is
/// looked up once per sample, so a look-up is a multiply and, nearly always, one probe of a
/// table that fits in a few cache lines.
/// Thread safety: none.
class DescIndex {
 public:
  struct Entry {
    const Desc* desc = nullptr;  // null: a free slot
    size_t family = 0;
    /// The number of the collector run in which `desc` was last found registered.
    uint64_t checked = 0;
  };

  /// The entry of `d`, or null when it has none.
  Entry* Find(const Desc* d) {
    if (slots_.empty()) return nullptr;
    for (size_t i = Slot(d);; i = (i + 1) & (slots_.size() - 1)) {
      Entry& e = slots_[i];
      if (e.desc == d) return &e;
      if (e.desc == nullptr) return nullptr;
    }
  }

  /// Adds `d`, which has no entry yet.
  void Add(const Entry& entry) {
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    Place(entry);
    ++size_;
  }

 private:
  // Fibonacci hashing: the top bits of the product depend on every bit of the address,
  // including the low ones in which descriptors made one after another differ.
  size_t Slot(const Desc* d) const {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(d) * 0x9E3779B97F4A7C15ULL) >> shift_);
  }
  void Place(const Entry& entry) {
    size_t i = Slot(entry.desc);
    while (slots_[i].desc != nullptr) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = entry;
  }
  void Grow() {
    std::vector<Entry> old = std::move(slots_);
    const size_t size = old.empty() ? 64 : 2 * old.size();
    slots_.assign(size, Entry{});
    shift_ = 64 - std::countr_zero(size);
    for (const Entry& e : old) {
      if (e.desc != nullptr) Place(e);
    }
  }

  std::vector<Entry> slots_;
  size_t size_ = 0;
  int shift_ = 64;
};

}  // namespace sg::prom::detail
