#pragma once

// Metric descriptors, the names of the value types, and the checks on names and label texts.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sg::prom {

/// The value types of the client data model, numbered as the library's users expect.
enum class ValueType : int { kCounter = 1, kGauge = 2, kUntyped = 3 };

/// Every name of one value type.
struct ValueTypeNames {
  ValueType type;
  /// The word of the text format's "# TYPE" line and of a sample's field in error texts.
  std::string_view word;
  /// The name error texts use for a family's type ("should be a GAUGE").
  std::string_view upper;
  /// The number of the protocol-buffer form's MetricType.
  int proto;
};

/// The one table naming the value types.
inline constexpr ValueTypeNames kValueTypes[] = {
    {ValueType::kCounter, "counter", "COUNTER", 0},
    {ValueType::kGauge, "gauge", "GAUGE", 1},
    {ValueType::kUntyped, "untyped", "UNTYPED", 3},
};

/// What a number outside the enumeration reads as: untyped, named "UNKNOWN".
inline constexpr ValueTypeNames kUnknownValueType{ValueType::kUntyped, "untyped", "UNKNOWN", 3};

/// The names of `type`.
constexpr const ValueTypeNames& NamesOf(ValueType type) {
  for (const ValueTypeNames& names : kValueTypes) {
    if (names.type == type) return names;
  }
  return kUnknownValueType;
}

/// "counter", "gauge" or "untyped": the word the text format and error messages use.
constexpr std::string_view TypeWord(ValueType type) { return NamesOf(type).word; }

/// Describes one metric family: fully qualified name, help text and variable label names.
/// Immutable once built; shared by every sample made from it.
/// Thread safety: read-only, safe to share.
class Desc {
 public:
  Desc(std::string fq_name, std::string help, std::vector<std::string> variable_labels);

  const std::string& fq_name() const { return fq_name_; }
  const std::string& help() const { return help_; }
  const std::vector<std::string>& variable_labels() const { return variable_labels_; }
  /// Indices into variable_labels() in byte order of the label names: the order in which label
  /// pairs are exposed and compared.
  const std::vector<size_t>& label_order() const { return label_order_; }
  /// True when the name and every label name are valid classic names.
  bool valid_names() const { return valid_names_; }
  size_t name_hash() const { return name_hash_; }

 private:
  std::string fq_name_;
  std::string help_;
  std::vector<std::string> variable_labels_;
  std::vector<size_t> label_order_;
  bool valid_names_;
  size_t name_hash_;
};

/// A descriptor to share between the samples made from it.
std::shared_ptr<const Desc> NewDesc(std::string fq_name, std::string help,
                                    std::vector<std::string> variable_labels);

/// [a-zA-Z_:][a-zA-Z0-9_:]*
bool ValidMetricName(std::string_view name);
/// [a-zA-Z_][a-zA-Z0-9_]*
bool ValidLabelName(std::string_view name);
/// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool ValidUtf8(std::string_view s);

}  // namespace sg::prom
