#include "prom/detail/gather_sink.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <mutex>

#include "prom/detail/label_sort.h"
#include "prom/float_text.h"
#include "base/quote.h"

namespace sg::prom::detail {

namespace {

// The sample as error messages show it: its label pairs (in label-name order) and its value,
// each element followed by a space.
std::string SampleText(const ConstMetric& m) {
  std::string out;
  const auto& names = m.desc().variable_labels();
  for (size_t i : m.desc().label_order()) {
    out += "label:<name:";
    out += Quote(names[i]);
    out += " value:";
    out += Quote(m.label_values()[i]);
    out += " > ";
  }
  out += TypeWord(m.type());
  out += ":<value:";
  AppendFloat(out, m.value());
  out += " > ";
  return out;
}

// A hash of the name and the label values in label-name order. Each text is hashed on its own
// and mixed in, so that ("ab","c") and ("a","bc") differ.
uint64_t SampleHash(const ConstMetric& m) {
  uint64_t h = 14695981039346656037ULL;
  auto add = [&h](std::string_view s) {
    h ^= std::hash<std::string_view>{}(s) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
  };
  h ^= m.desc().name_hash();
  for (size_t i : m.desc().label_order()) add(m.label_values()[i]);
  return h;
}

size_t CacheSlot(const Desc* d) { return (reinterpret_cast<uintptr_t>(d) >> 4) & 63; }

}  // namespace

void GatherSink::Send(ConstMetric m) {
  std::lock_guard lock(mu_);
  Process(std::move(m));
}

void GatherSink::SendBatch(MetricBatch batch) {
  std::lock_guard lock(mu_);
  std::vector<ConstMetric> samples = TakeSamples(batch, kept_);
  for (ConstMetric& m : samples) Process(std::move(m));
}

Gathered GatherSink::Finish(std::vector<size_t>& family_sizes) {
  family_sizes.clear();
  for (const auto& f : families_) family_sizes.push_back(f.metrics.size());
  Gathered out;
  out.errors = std::move(errors_);
  out.families.reserve(families_.size());
  std::shared_ptr<const void> keep_alive;
  if (!kept_.empty()) {
    keep_alive = std::make_shared<const std::vector<std::shared_ptr<const void>>>(std::move(kept_));
  }
  for (size_t i = 0; i < families_.size(); ++i) {
    Family& f = families_[i];
    if (f.metrics.empty()) continue;
    if (!f.desc) f.desc = std::shared_ptr<const Desc>(keep_alive, family_descs_[i]);
    f.keep_alive = keep_alive;
    SortByLabelValues(f.metrics);
    out.families.push_back(std::move(f));
  }
  std::sort(out.families.begin(), out.families.end(),
            [](const Family& a, const Family& b) { return a.name() < b.name(); });
  return out;
}

std::optional<size_t> GatherSink::KnownFamily(const Desc* d) {
  auto& slot = cache_[CacheSlot(d)];
  if (slot.first == d) return slot.second;
  const auto it = by_desc_.find(d);
  if (it == by_desc_.end()) return std::nullopt;
  slot = {d, it->second};
  return it->second;
}

void GatherSink::Process(ConstMetric m) {
  const Desc& d = m.desc();
  if (registered_ != nullptr && std::none_of(registered_->begin(), registered_->end(),
                                             [&d](const auto& r) { return r.get() == &d; })) {
    Fail(fmt::format("collected metric {} {}with unregistered descriptor {}", d.fq_name(),
                     SampleText(m), Quote(d.fq_name())));
    return;
  }

  const std::optional<size_t> known = KnownFamily(&d);
  size_t index;
  if (known) {
    index = *known;
  } else {
    auto [it, created] = by_name_.try_emplace(d.fq_name(), families_.size());
    if (created) {
      // The family takes its name from this desc, so the key stays valid.
      // A sample of a batch borrows its desc; the family refers to it once the gather's
      // keep-alive block exists.
      families_.push_back(Family{OwnedDesc(m), m.type(), {}, {}});
      family_descs_.push_back(&d);
      // Collectors tend to send the same families in the same order every time.
      if (families_.size() <= family_sizes_.size()) {
        families_.back().metrics.reserve(family_sizes_[families_.size() - 1]);
      }
    }
    index = it->second;
    if (!created && family_descs_[index]->help() != d.help()) {
      std::string text = SampleText(m);
      text.pop_back();
      Fail(fmt::format("collected metric {} {} has help {} but should have {}", d.fq_name(), text,
                       Quote(d.help()), Quote(family_descs_[index]->help())));
      return;
    }
  }
  Family* family = &families_[index];
  if (family->type != m.type()) {
    std::string text = SampleText(m);
    text.pop_back();
    Fail(fmt::format("collected metric {} {} should be a {}", d.fq_name(), text,
                     NamesOf(family->type).upper));
    return;
  }
  if (!d.valid_names()) {
    if (!ValidMetricName(d.fq_name())) {
      Fail(fmt::format("collected metric {} is not a valid metric name", Quote(d.fq_name())));
      return;
    }
    for (const auto& label : d.variable_labels()) {
      if (!ValidLabelName(label)) {
        Fail(fmt::format("collected metric {} has an invalid label name {}", Quote(d.fq_name()),
                         Quote(label)));
        return;
      }
    }
  }
  if (!seen_.Insert(SampleHash(m))) {
    Fail(fmt::format(
        "collected metric {} {{ {}}} was collected before with the same name and label values",
        Quote(d.fq_name()), SampleText(m)));
    return;
  }
  if (!known) {
    // Later samples of this desc need neither the name lookup nor the help comparison. Only
    // now is the address safe to remember: the kept sample holds its desc until the gather
    // ends, whereas a refused one may have been the desc's last holder, and a desc made after
    // it could take the same address.
    by_desc_.emplace(&d, index);
    cache_[CacheSlot(&d)] = {&d, index};
  }
  family->metrics.push_back(std::move(m));
}

}  // namespace sg::prom::detail
