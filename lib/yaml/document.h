#pragma once

// Internal to lib/yaml: the first document of a YAML stream as a tree of nodes, built from
// libyaml's events.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "yaml/yaml.h"

namespace sg::yaml::detail {

/// A scalar, mapping or sequence, with the line it starts on for error messages.
struct Node {
  enum class Kind { kScalar, kMapping, kSequence };
  Kind kind = Kind::kScalar;
  /// A standard tag in short form (!!str, !!int, … as resolved for scalars; !!map, !!seq), any
  /// other tag as written (!custom).
  std::string tag;
  std::string value;
  /// 1-based.
  int line = 0;
  /// A mapping holds key, value, key, value, …
  std::vector<const Node*> children;
};

/// The first document as a tree. Nodes live in the arena, so that an alias is a plain second
/// pointer to its anchored node and no destructor recurses.
struct Document {
  std::vector<std::unique_ptr<Node>> arena;
  const Node* root = nullptr;
};

/// A libyaml read handler: fills `buffer` with up to `size` bytes of input and sets
/// `*size_read` (0 at the end); returns 0 on a read failure, else 1.
using ReadHandler = int(void* source, unsigned char* buffer, size_t size, size_t* size_read);

/// Parses the input `read` hands out from `source` up to the end of the first document and
/// builds its tree within `limits.max_nodes` and `limits.max_depth`. No document gives an empty
/// optional. Errors: "yaml: line N: <problem>" for syntax errors and broken limits, "yaml: out
/// of memory", "yaml: <problem>" for others (a failed read among them).
Result<std::optional<Document>> LoadFirstDocument(ReadHandler* read, void* source,
                                                  const Limits& limits);

}  // namespace sg::yaml::detail
