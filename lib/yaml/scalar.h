#pragma once

// Internal to lib/yaml: the YAML 1.1 typing of plain scalars.

#include <cstdint>
#include <optional>
#include <string_view>

namespace sg::yaml::detail {

/// The short forms of the standard tags a scalar resolves to.
inline constexpr std::string_view kStrTag = "!!str";
inline constexpr std::string_view kIntTag = "!!int";
inline constexpr std::string_view kFloatTag = "!!float";
inline constexpr std::string_view kBoolTag = "!!bool";
inline constexpr std::string_view kNullTag = "!!null";
inline constexpr std::string_view kMergeTag = "!!merge";

/// The tag of a plain (unquoted, untagged) scalar: !!null, !!bool, !!merge for "<<", !!int,
/// !!float, else !!str.
std::string_view ResolvePlain(std::string_view text);

/// The value of a text of the boolean form (y, yes, true, on, n, no, false, off, each in three
/// casings); nothing for any other text.
std::optional<bool> BoolValue(std::string_view text);

/// Whether `text` is of the integer form, and its value when it fits in int64.
struct IntParse {
  bool syntax = false;
  std::optional<int64_t> value;
};

/// The YAML 1.1 integer forms: [-+] then 0b…, 0x…, 0o…, 0… (octal) or decimal, with underscores
/// ignored after the first digit or the prefix.
IntParse ParseInt(std::string_view text);

/// The float form: [-+] then .inf, or .nan without sign, or digits with a point and/or an
/// exponent (underscores ignored in the digits), read the same way in any locale. Nothing for
/// other texts. Not meant for texts of the integer form, which `ResolvePlain` tries first.
std::optional<double> ParseFloat(std::string_view text);

}  // namespace sg::yaml::detail
