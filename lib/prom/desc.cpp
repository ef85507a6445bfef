/*
 * Builds descriptors and checks names. The constructor stores the name, help and label names, then
 * derives the sorted label order, a hash of the name and whether every name is a valid classic
 * name, so readers never recompute them.
 */
#include "prom/desc.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <utility>

#include "base/ascii.h"
#include "base/utf8.h"

namespace sg::prom {

Desc::Desc(std::string fq_name, std::string help, std::vector<std::string> variable_labels)
    : fq_name_(std::move(fq_name)),
      help_(std::move(help)),
      variable_labels_(std::move(variable_labels)),
      label_order_(variable_labels_.size()) {
  std::iota(label_order_.begin(), label_order_.end(), size_t{0});
  // The stable sort compares names as bytes, and equal names keep their given order; for example
  // {"b","A","a"} gives {1,2,0}.
  std::stable_sort(label_order_.begin(), label_order_.end(), [this](size_t a, size_t b) {
    return variable_labels_[a] < variable_labels_[b];
  });
  name_hash_ = std::hash<std::string_view>{}(fq_name_);
  valid_names_ = ValidMetricName(fq_name_) &&
                 std::all_of(variable_labels_.begin(), variable_labels_.end(), ValidLabelName);
}

std::shared_ptr<const Desc> NewDesc(std::string fq_name, std::string help,
                                    std::vector<std::string> variable_labels) {
  return std::make_shared<const Desc>(std::move(fq_name), std::move(help),
                                      std::move(variable_labels));
}

bool ValidMetricName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // A digit is accepted anywhere but the first position; ':' is accepted here but not by
    // ValidLabelName below.
    if (!(IsAlpha(c) || c == '_' || c == ':' || (i > 0 && IsDigit(c)))) return false;
  }
  return true;
}

bool ValidLabelName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!(IsAlpha(c) || c == '_' || (i > 0 && IsDigit(c)))) return false;
  }
  return true;
}

bool ValidUtf8(std::string_view s) { return utf8::Valid(s); }

}  // namespace sg::prom
