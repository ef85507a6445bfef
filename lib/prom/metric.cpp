/*
 * Builds constant samples and batches of them, checking label values against the descriptor's
 * variable label names: the count first, then UTF-8. A single sample holds its descriptor and
 * label values in a type-erased owner, and its raw pointers point into that owner. A batch keeps
 * each descriptor and each set of label values once, and records samples as index pairs into those
 * lists.
 */
#include "prom/metric.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/quote.h"

namespace sg::prom {

namespace {

// Returns an empty status on success. On a count mismatch, every name and value is quoted in the
// message. For UTF-8, only the first bad value is reported, under its label name.
Status CheckLabelValues(const Desc& desc, const std::vector<std::string>& label_values) {
  const auto& names = desc.variable_labels();
  if (label_values.size() != names.size()) {
    std::string quoted_names, quoted_values;
    // Appended piece by piece: g++ 12 at -O3 sees a false overlap in `" " + Quote(n)`.
    for (const auto& n : names) {
      if (!quoted_names.empty()) quoted_names += ' ';
      quoted_names += Quote(n);
    }
    for (const auto& v : label_values) {
      if (!quoted_values.empty()) quoted_values += ' ';
      quoted_values += Quote(v);
    }
    return Error(fmt::format(
        "inconsistent label cardinality: {} has {} variable labels named [{}] but {} values [{}] "
        "were provided",
        Quote(desc.fq_name()), names.size(), quoted_names, label_values.size(), quoted_values));
  }
  for (size_t i = 0; i < label_values.size(); ++i) {
    if (!ValidUtf8(label_values[i])) {
      return Error(
          fmt::format("label {}: value {} is not valid UTF-8", names[i], Quote(label_values[i])));
    }
  }
  return std::nullopt;
}

}  // namespace

Result<ConstMetric> NewConstMetric(std::shared_ptr<const Desc> desc, ValueType type, double value,
                                   std::vector<std::string> label_values) {
  if (Status err = CheckLabelValues(*desc, label_values)) return std::move(*err);
  // Descriptor and labels are moved into one heap object first, so the pointers handed to
  // ConstMetric point into it and not into the arguments. They stay valid while `owned` lives as
  // the sample's owner.
  struct Owned {
    std::shared_ptr<const Desc> desc;
    std::vector<std::string> label_values;
  };
  auto owned = std::make_shared<const Owned>(Owned{std::move(desc), std::move(label_values)});
  return ConstMetric(owned->desc.get(), &owned->label_values, type, value, owned);
}

Result<ConstMetric> NewConstMetricShared(std::shared_ptr<const Desc> desc, ValueType type,
                                         double value, SharedLabelValues label_values) {
  if (Status err = CheckLabelValues(*desc, *label_values)) return std::move(*err);
  struct Owned {
    std::shared_ptr<const Desc> desc;
    SharedLabelValues label_values;
  };
  auto owned = std::make_shared<const Owned>(Owned{std::move(desc), std::move(label_values)});
  return ConstMetric(owned->desc.get(), owned->label_values.get(), type, value, owned);
}

ConstMetric ConstMetric::Clone() const {
  // A sample that owns its parts just shares its owner. A borrowed one copies the Desc and the
  // label vector into a new owner, so the clone no longer depends on the batch or family.
  if (owner_ != nullptr) return ConstMetric(desc_, label_values_, type_, value_, owner_);
  struct Owned {
    Desc desc;
    std::vector<std::string> label_values;
  };
  auto owned = std::make_shared<const Owned>(Owned{*desc_, *label_values_});
  return ConstMetric(&owned->desc, &owned->label_values, type_, value_, owned);
}

Status MetricBatch::Add(const std::shared_ptr<const Desc>& desc, ValueType type, double value,
                        const SharedLabelValues& label_values) {
  // The count is checked before the run test, because a set already kept for one descriptor may
  // have the wrong size for another, and the run test alone would let it through unchecked.
  if (label_values->size() != desc->variable_labels().size()) {
    return CheckLabelValues(*desc, *label_values);
  }
  // Samples come in runs: one set of label values in each family in turn, or one family for
  // each set in turn. A set is checked once, when it is first kept.
  if (label_sets_.empty() || label_sets_.back() != label_values) {
    if (Status err = CheckLabelValues(*desc, *label_values)) return err;
    label_sets_.push_back(label_values);
  }
  // Collectors cycle through a few descriptors: the one after the last one used is tried first.
  size_t at = next_desc_;
  if (at >= descs_.size() || descs_[at] != desc) {
    // Searching from the back finds recently added descriptors first.
    const auto it = std::find(descs_.rbegin(), descs_.rend(), desc);
    if (it == descs_.rend()) {
      descs_.push_back(desc);
      at = descs_.size() - 1;
    } else {
      // For a reverse iterator k steps from rbegin, rend - it is size - k. With 3 descriptors and
      // a match at rbegin, at = 3 - 1 = 2.
      at = static_cast<size_t>(descs_.rend() - it) - 1;
    }
  }
  // The position wraps after the last descriptor: with 2 descriptors and at = 1, the next lookup
  // starts at 0.
  next_desc_ = at + 1 == descs_.size() ? 0 : at + 1;
  // The labels index is always the last kept set, because the current set was either just pushed
  // or equals back().
  entries_.push_back(
      Entry{static_cast<uint32_t>(at), static_cast<uint32_t>(label_sets_.size() - 1), value, type});
  return std::nullopt;
}

}  // namespace sg::prom
