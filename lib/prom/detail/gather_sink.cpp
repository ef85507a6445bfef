#include "prom/detail/gather_sink.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <mutex>

#include "base/quote.h"
#include "prom/detail/label_sort.h"
#include "prom/float_text.h"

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

}  // namespace

void GatherSink::Send(ConstMetric m) {
  std::lock_guard lock(mu_);
  Process(std::move(m));
}

void GatherSink::SendBatch(MetricBatch batch) {
  std::lock_guard lock(mu_);
  const std::vector<SharedLabelValues>& sets = batch.label_sets();
  // Collectors add their samples set by set in the order of the sorted families, so the sets
  // of one value form runs, each coming after the one of one value before it (sets of several
  // values, such as an info family's, may lie between them). Two samples of a family whose sets
  // lie in one run are then in order by their places in the batch: one comparison of texts per
  // set stands for one per sample. A set of several values is a run of its own: how its values
  // compare depends on the label names of the family using it.
  std::vector<uint32_t> run(sets.size());  // the place of the first set of each set's run
  size_t last_single = sets.size();        // the place of the last set of one value so far
  for (size_t i = 0; i < sets.size(); ++i) {
    run[i] = static_cast<uint32_t>(i);
    if (sets[i]->size() != 1) continue;
    if (last_single < sets.size() &&
        CompareLabelValues((*sets[last_single])[0], (*sets[i])[0]) < 0) {
      run[i] = run[last_single];
    }
    last_single = i;
  }
  // A desc of which one sample was kept passes every check that depends on the desc alone for
  // the rest of the batch (see Process), which leaves a sample's type and order to check. Its
  // family's last sample then came in this batch too, as the lock is held throughout.
  std::vector<size_t> family_of(batch.descs().size(), kRefused);
  for (const MetricBatch::Entry& e : batch.entries()) {
    size_t index = family_of[e.desc];
    if (index != kRefused) {
      FamilyState& state = states_[index];
      Family& family = families_[index];
      if (family.type == e.type && state.ordered && state.last_labels < e.labels &&
          run[state.last_labels] == run[e.labels]) {
        family.metrics.push_back(Borrowed(batch, e));
        state.last_labels = e.labels;
        continue;
      }
    }
    index = Process(Borrowed(batch, e));
    if (index == kRefused) continue;
    family_of[e.desc] = index;
    states_[index].last_labels = e.labels;
  }
  KeepParts(batch, kept_);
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
    if (!f.desc) f.desc = std::shared_ptr<const Desc>(keep_alive, states_[i].desc);
    f.keep_alive = keep_alive;
    if (!states_[i].ordered) SortByLabelValues(f.metrics);
    out.families.push_back(std::move(f));
  }
  std::sort(out.families.begin(), out.families.end(),
            [](const Family& a, const Family& b) { return a.name() < b.name(); });
  return out;
}

bool GatherSink::IsDuplicate(size_t index, const ConstMetric& m) {
  FamilyState& state = states_[index];
  const std::vector<ConstMetric>& earlier = families_[index].metrics;
  if (state.ordered) {
    // Collectors mostly send a family's samples in order: one comparison with the last sample
    // then stands for the whole duplicate check.
    if (earlier.empty() || LessByLabelValues(earlier.back(), m)) return false;
    // From here on the family goes through the hash set, starting with what it holds.
    state.ordered = false;
    for (const ConstMetric& e : earlier) seen_.Insert(SampleHash(e));
  }
  return !seen_.Insert(SampleHash(m));
}

size_t GatherSink::Process(ConstMetric&& m) {
  const Desc& d = m.desc();
  DescIndex::Entry* const known = by_desc_.Find(&d);
  // A desc found registered once in this collector run stays so.
  if (registered_ != nullptr && (known == nullptr || known->checked != run_)) {
    if (std::none_of(registered_->begin(), registered_->end(),
                     [&d](const auto& r) { return r.get() == &d; })) {
      Fail(fmt::format("collected metric {} {}with unregistered descriptor {}", d.fq_name(),
                       SampleText(m), Quote(d.fq_name())));
      return kRefused;
    }
    if (known != nullptr) known->checked = run_;
  }

  size_t index;
  if (known != nullptr) {
    index = known->family;
  } else {
    auto [it, created] = by_name_.try_emplace(d.fq_name(), families_.size());
    if (created) {
      // The family takes its name from this desc, so the key stays valid.
      // A sample of a batch borrows its desc; the family refers to it once the gather's
      // keep-alive block exists.
      families_.push_back(Family{OwnedDesc(m), m.type(), {}, {}});
      states_.push_back(FamilyState{&d});
      // Collectors tend to send the same families in the same order every time.
      if (families_.size() <= family_sizes_.size()) {
        families_.back().metrics.reserve(family_sizes_[families_.size() - 1]);
      }
    }
    index = it->second;
    if (!created && states_[index].desc->help() != d.help()) {
      std::string text = SampleText(m);
      text.pop_back();
      Fail(fmt::format("collected metric {} {} has help {} but should have {}", d.fq_name(), text,
                       Quote(d.help()), Quote(states_[index].desc->help())));
      return kRefused;
    }
  }
  Family* family = &families_[index];
  if (family->type != m.type()) {
    std::string text = SampleText(m);
    text.pop_back();
    Fail(fmt::format("collected metric {} {} should be a {}", d.fq_name(), text,
                     NamesOf(family->type).upper));
    return kRefused;
  }
  if (!d.valid_names()) {
    if (!ValidMetricName(d.fq_name())) {
      Fail(fmt::format("collected metric {} is not a valid metric name", Quote(d.fq_name())));
      return kRefused;
    }
    for (const auto& label : d.variable_labels()) {
      if (!ValidLabelName(label)) {
        Fail(fmt::format("collected metric {} has an invalid label name {}", Quote(d.fq_name()),
                         Quote(label)));
        return kRefused;
      }
    }
    if (const std::string* repeated = d.repeated_label()) {
      Fail(fmt::format("collected metric {} has the label name {} twice", Quote(d.fq_name()),
                       Quote(*repeated)));
      return kRefused;
    }
  }
  if (IsDuplicate(index, m)) {
    Fail(fmt::format(
        "collected metric {} {{ {}}} was collected before with the same name and label values",
        Quote(d.fq_name()), SampleText(m)));
    return kRefused;
  }
  if (known == nullptr) {
    // Later samples of this desc need neither the name lookup nor the help comparison. Only
    // now is the address safe to remember: the kept sample holds its desc until the gather
    // ends, whereas a refused one may have been the desc's last holder, and a desc made after
    // it could take the same address.
    by_desc_.Add(DescIndex::Entry{&d, index, run_});
  }
  family->metrics.push_back(std::move(m));
  return index;
}

}  // namespace sg::prom::detail
