/*
 * Files collectors and gathers them. Register asks a collector to describe itself into a local
 * queue with its own mutex, then checks each descriptor for a repeated label, an invalid name and
 * a name already held. The names and the entry are recorded only when every check passes, so a
 * refused collector leaves no trace. Gather copies the entries under a shared lock and runs each
 * collector into a GatherSink. The sink is told which descriptors that entry registered, and the
 * sizes left after Finish become the next gather's hint.
 */
#include "prom/registry.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/quote.h"
#include "prom/detail/gather_sink.h"

namespace sg::prom {

namespace {

class DescCollector final : public DescQueue {
 public:
  void Send(std::shared_ptr<const Desc> desc) override {
    std::lock_guard lock(mu_);
    descs.push_back(std::move(desc));
  }
  std::vector<std::shared_ptr<const Desc>> descs;

 private:
  std::mutex mu_;
};

}  // namespace

Status Registry::Register(Collector* collector) {
  DescCollector described;
  // Describe runs before the registry lock is taken, so a slow Describe holds up neither Gather
  // nor other registrations.
  collector->Describe(described);
  std::unique_lock lock(mu_);
  // A collector that describes nothing is filed unchecked and records no names, so it may be filed
  // again.
  if (described.descs.empty()) {
    collectors_.push_back(Entry{collector, {}});
    return std::nullopt;
  }
  std::vector<std::string> added;
  for (const auto& d : described.descs) {
    if (const std::string* repeated = d->repeated_label()) {
      return Error(fmt::format("descriptor {} is invalid: the label name {} is given twice",
                               Quote(d->fq_name()), Quote(*repeated)));
    }
    if (!d->valid_names()) {
      return Error(fmt::format("descriptor {} is invalid: the name or a label name is not valid",
                               Quote(d->fq_name())));
    }
    // `added` also catches a name that one Describe call sends twice.
    if (std::find(names_.begin(), names_.end(), d->fq_name()) != names_.end() ||
        std::find(added.begin(), added.end(), d->fq_name()) != added.end()) {
      return Error(fmt::format(
          "duplicate metrics collector registration attempted: {} is already registered",
          Quote(d->fq_name())));
    }
    added.push_back(d->fq_name());
  }
  names_.insert(names_.end(), added.begin(), added.end());
  collectors_.push_back(Entry{collector, std::move(described.descs)});
  return std::nullopt;
}

Gathered Registry::Gather() {
  std::vector<Entry> entries;
  {
    std::shared_lock lock(mu_);
    // Collectors then run without the registry lock, so Register never waits on a Collect.
    entries = collectors_;
  }
  std::vector<size_t> family_sizes;
  {
    std::lock_guard lock(hint_mu_);
    family_sizes = family_size_hint_;
  }
  detail::GatherSink sink(std::move(family_sizes));
  for (const auto& e : entries) {
    sink.SetRegistered(e.descs.empty() ? nullptr : &e.descs);
    e.collector->Collect(sink);
  }
  Gathered out = sink.Finish(family_sizes);
  // With concurrent gathers, the last one to finish sets the hint.
  std::lock_guard lock(hint_mu_);
  family_size_hint_ = std::move(family_sizes);
  return out;
}

}  // namespace sg::prom
