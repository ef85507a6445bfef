#pragma once

// The description of a record that YAML is decoded into.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "duration/duration.h"

namespace sg::yaml {

namespace detail {
class Decoder;
}  // namespace detail

/// How a record is decoded: its type name (shown in type errors) and its keyed fields. The
/// pointers are borrowed and must outlive every decode that uses this description.
///
/// Field rules: a text field takes any scalar as written; an integer field a YAML integer, or a
/// float truncated toward zero; a boolean field a YAML boolean; a duration field a duration text
/// (1h30m), or a number of nanoseconds. A null value sets the zero value; a null record clears
/// every field. Keys match exactly; other keys are ignored.
class Struct {
 public:
  explicit Struct(std::string type_name) : type_name_(std::move(type_name)) {}

  Struct& Field(std::string key, std::string* out);
  Struct& Field(std::string key, int64_t* out);
  Struct& Field(std::string key, bool* out);
  Struct& Field(std::string key, duration::Duration* out);
  /// A nested record, decoded from a nested mapping.
  Struct& Field(std::string key, Struct nested);

  const std::string& type_name() const { return type_name_; }

 private:
  friend class detail::Decoder;
  using Target = std::variant<std::string*, int64_t*, bool*, duration::Duration*,
                              std::shared_ptr<const Struct>>;
  struct Binding {
    std::string key;
    Target target;
  };

  std::string type_name_;
  std::vector<Binding> fields_;
};

}  // namespace sg::yaml
