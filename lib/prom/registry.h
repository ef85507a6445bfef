#pragma once

// A registry of collectors that gathers them into sorted, checked metric families. The metrics
// library knows nothing of NTP.

#include <cstddef>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "prom/collector.h"
#include "prom/desc.h"
#include "prom/family.h"

namespace sg::prom {

/// A registry of collectors, gathered anew on every call.
/// Thread safety: Register and Gather may be called from any thread, Gather concurrently.
class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  /// Files `collector` (borrowed; it must outlive the registry). A collector that describes
  /// itself is refused when a descriptor is invalid or its name is already registered.
  Status Register(Collector* collector);

  /// Collects every registered collector now, checks and sorts the samples.
  Gathered Gather();

 private:
  struct Entry {
    Collector* collector;
    std::vector<std::shared_ptr<const Desc>> descs;  // empty for an unchecked collector
  };

  // Guards collectors_ and names_.
  std::shared_mutex mu_;
  std::vector<Entry> collectors_;
  std::vector<std::string> names_;  // names described by checked collectors
  // Guards family_size_hint_.
  std::mutex hint_mu_;
  // Family sizes of the last gather, in the order the families were made. Only a hint.
  std::vector<size_t> family_size_hint_;
};

}  // namespace sg::prom
