#pragma once

// Internal to lib/yaml: typed decoding of a document's tree into a described record.

#include "base/error.h"
#include "yaml/document.h"
#include "yaml/struct.h"
#include "yaml/yaml.h"

namespace sg::yaml::detail {

/// Whether keys that no field names are skipped or are errors.
enum class Keys { kIgnoreUnknown, kStrict };

/// Decodes the tree under `root` into the fields `record` describes, by the field rules of
/// `Struct`, resolving merge keys, within `limits.max_visits` and `limits.max_depth`. Either
/// every field the document sets is written, or, on an error, none. Errors: "yaml: unmarshal
/// errors:" followed by every type error, or the first of "yaml: document contains excessive
/// aliasing", "yaml: exceeded max depth of N", "yaml: map merge requires map or sequence of maps
/// as the value". `keys` as `Unmarshal` and `UnmarshalStrict` describe.
Status Decode(const Node& root, const Struct& record, const Limits& limits, Keys keys);

}  // namespace sg::yaml::detail
