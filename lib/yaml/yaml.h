#pragma once

// Typed decoding of YAML configuration documents (YAML 1.1 plain-scalar typing) through libyaml.
//
// Inside the library: source.h hands the input to libyaml a byte at a time; document.h builds
// the first document's tree, typing its plain scalars by scalar.h; decoder.h writes that tree
// into the fields a `Struct` (struct.h) describes.

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "base/error.h"
#include "yaml/struct.h"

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

/// Decodes the first document of `data` into the fields of `root`, in place over their current
/// values. Input without a document is no error and changes nothing. What follows the marker
/// that ends the first document is not read, so it may be anything, even invalid UTF-8.
/// Errors: syntax errors "yaml: line N: <problem>"; type errors, all collected, "yaml: unmarshal
/// errors:" followed by "\n  line N: cannot unmarshal !!tag `value` into <type>" entries. On any
/// error no field is changed.
Status Unmarshal(std::string_view data, const Struct& root, const Limits& limits = {});

/// `Unmarshal` that takes only keys the description knows. These are type errors too, in
/// document order among the others: a key no field names, "line N: field K not found in type
/// T"; a key of a record given twice, "line N: field K already set in type T"; a key of a map
/// given twice, "line N: key "K" already set in map" (K quoted); a key that is not a scalar,
/// "line N: cannot unmarshal !!seq into string". Keys merged in by "<<" may repeat the mapping's
/// own keys, which win as they do in `Unmarshal`.
Status UnmarshalStrict(std::string_view data, const Struct& root, const Limits& limits = {});

/// The streaming form: reads from `stream` only as far as the first document and the marker
/// that ends it. The rules and errors of `Unmarshal`, except that a stream without a document
/// gives the error "EOF".
Status DecodeStream(std::FILE* stream, const Struct& root, const Limits& limits = {});

}  // namespace sg::yaml
