#pragma once

// Typed decoding of YAML configuration documents (YAML 1.1 plain-scalar typing) through libyaml.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "duration/duration.h"

namespace sg::yaml {

/// Bounds that keep hostile input cheap: decoding fails with an error instead.
struct Limits {
  /// Bytes read from the input.
  size_t max_input_bytes = size_t{8} << 20;
  /// Nodes and alias references of the document, which bound the memory of its tree.
  size_t max_nodes = 250000;
  /// Nesting of collections, and of merge keys inside merged mappings.
  int max_depth = 256;
  /// Nodes visited while decoding; a node reached through N aliases counts N times, so alias
  /// and merge-key bombs stop here.
  size_t max_visits = 1000000;
};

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
  friend class Decoder;
  using Target = std::variant<std::string*, int64_t*, bool*, duration::Duration*,
                              std::shared_ptr<const Struct>>;
  struct Binding {
    std::string key;
    Target target;
  };

  std::string type_name_;
  std::vector<Binding> fields_;
};

/// Decodes the first document of `data` into the fields of `root`, in place over their current
/// values. Input without a document is no error and changes nothing. What follows the marker
/// that ends the first document is not read, so it may be anything, even invalid UTF-8.
/// Errors: syntax errors "yaml: line N: <problem>"; type errors, all collected, "yaml: unmarshal
/// errors:" followed by "\n  line N: cannot unmarshal !!tag `value` into <type>" entries. On any
/// error no field is changed.
Status Unmarshal(std::string_view data, const Struct& root, const Limits& limits = {});

/// The streaming form: reads from `stream` only as far as the first document and the marker
/// that ends it. The rules and errors of `Unmarshal`, except that a stream without a document
/// gives the error "EOF".
Status DecodeStream(std::FILE* stream, const Struct& root, const Limits& limits = {});

}  // namespace sg::yaml
