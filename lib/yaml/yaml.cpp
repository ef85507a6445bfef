/*
 * Decodes YAML into the fields a Struct describes, from a string or a C stream: the loader builds
 * the first document's tree, and detail::Decode writes it into the fields. The string entry points
 * differ only in whether unknown keys are ignored or are errors; the stream form ignores them.
 */
#include "yaml/yaml.h"

#include <string>

#include "base/errno_text.h"
#include "yaml/decoder.h"
#include "yaml/document.h"
#include "yaml/source.h"

namespace sg::yaml {
namespace {

Error TooLarge(const Limits& limits) {
  return Error("yaml: input larger than " + std::to_string(limits.max_input_bytes) + " bytes");
}

// The size check comes before parsing, so oversized text is refused unread; a string without a
// document is no error and changes nothing.
Status DecodeString(std::string_view data, const Struct& root, const Limits& limits,
                    detail::Keys keys) {
  if (data.size() > limits.max_input_bytes) return TooLarge(limits);
  detail::StringSource source{data};
  auto doc = detail::LoadFirstDocument(&detail::StringSource::Read, &source, limits);
  if (!doc.ok()) return doc.error();
  if (!doc->has_value()) return std::nullopt;
  return detail::Decode(*(*doc)->root, root, limits, keys);
}

}  // namespace

Status Unmarshal(std::string_view data, const Struct& root, const Limits& limits) {
  return DecodeString(data, root, limits, detail::Keys::kIgnoreUnknown);
}

Status UnmarshalStrict(std::string_view data, const Struct& root, const Limits& limits) {
  return DecodeString(data, root, limits, detail::Keys::kStrict);
}

Status DecodeStream(std::FILE* stream, const Struct& root, const Limits& limits) {
  detail::StreamSource source{stream, limits.max_input_bytes};
  auto doc = detail::LoadFirstDocument(&detail::StreamSource::Read, &source, limits);
  // Why the reading stopped matters more than what the parser made of the cut-off input.
  if (source.too_large) return TooLarge(limits);
  if (source.read_errno != 0) {
    return Error("yaml: read error: " + ErrnoText(source.read_errno));
  }
  if (!doc.ok()) return doc.error();
  // Unlike the string form, a stream without a document is an error.
  if (!doc->has_value()) return Error("EOF");
  return detail::Decode(*(*doc)->root, root, limits, detail::Keys::kIgnoreUnknown);
}

}  // namespace sg::yaml
