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

/// Text keys with text values in the order the document gives them. A key given twice keeps its
/// first place and takes the later value.
using StringMap = std::vector<std::pair<std::string, std::string>>;

/// Texts in the order the document gives them.
using StringList = std::vector<std::string>;

/// How a record is decoded: its type name (shown in type errors) and its keyed fields. The
/// pointers are borrowed and must outlive every decode that uses this description.
///
/// Field rules: a text field takes any scalar as written; an integer field a YAML integer, or a
/// float truncated toward zero; a boolean field a YAML boolean; a duration field a duration text
/// (1h30m), or a number of nanoseconds; a map field a mapping of scalars, each key and value
/// taken as a text field takes it, which replaces the map as a whole; a list field a sequence of
/// scalars, each taken as a text field takes it, which replaces the list as a whole. A null value
/// sets the zero value (an empty map or list); a null record clears every field. Keys match
/// exactly; other keys are ignored, or, in strict decoding, errors.
class Struct {
 public:
  explicit Struct(std::string type_name) : type_name_(std::move(type_name)) {}

  Struct& Field(std::string key, std::string* out);
  Struct& Field(std::string key, int64_t* out);
  Struct& Field(std::string key, bool* out);
  Struct& Field(std::string key, duration::Duration* out);
  Struct& Field(std::string key, StringMap* out);
  Struct& Field(std::string key, StringList* out);
  /// A nested record, decoded from a nested mapping.
  Struct& Field(std::string key, Struct nested);
  /// A key whose value, whatever it is, is not decoded: strict decoding then accepts it. `seen`
  /// (if not null) is set to true when the document holds the key.
  Struct& Ignore(std::string key, bool* seen);

  const std::string& type_name() const { return type_name_; }

 private:
  friend class detail::Decoder;
  struct Ignored {
    bool* seen;
  };
  using Target = std::variant<std::string*, int64_t*, bool*, duration::Duration*, StringMap*,
                              StringList*, std::shared_ptr<const Struct>, Ignored>;
  struct Binding {
    std::string key;
    Target target;
  };

  std::string type_name_;
  std::vector<Binding> fields_;
};

}  // namespace sg::yaml
