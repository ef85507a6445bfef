// The document's tree: only the first document counts, aliases stand for their anchored nodes,
// and syntax errors name their line.

#include <gtest/gtest.h>

#include "yaml/test_record.h"

namespace sg::yaml {
namespace {

// Each case is a document and an edit of the default record. The second case has a syntax error
// after "..." and the third an unclosed quote after "---", yet both expect success with port 1, so
// only the first document is decoded.
TEST(YamlDocument, TheFirstDocumentAndItsAliases) {
  const EditCase cases[] = {
      {"port: 1\n---\nport: 2\n", [](Record& r) { r.port = 1; }},
      {"port: 1\n...\n: : bad [\n", [](Record& r) { r.port = 1; }},
      {"port: 1\n---\nport: \"open\n", [](Record& r) { r.port = 1; }},
      {"x: &lvl warn\nlog:\n  level: *lvl\n", [](Record& r) { r.log.level = "warn"; }},
      {"p: &p 1\nport: *p\n", [](Record& r) { r.port = 1; }},
  };
  ExpectRecords(cases);
}

// The UTF-8 error carries no line. The last two cases expect the same "unknown anchor" error both
// for an alias to an anchor never defined and for an alias inside the node its own anchor names.
TEST(YamlDocument, SyntaxErrorsNameTheirLine) {
  const ErrorCase cases[] = {
      {"port: 1\n  address: x\n", "yaml: line 2: mapping values are not allowed in this context"},
      {"a: [1, 2\n", "yaml: line 2: did not find expected ',' or ']'"},
      {"a: \"x\n", "yaml: line 2: found unexpected end of stream"},
      {"\tport: 1\n", "yaml: line 1: found character that cannot start any token"},
      {"a: \xff\n", "yaml: invalid leading UTF-8 octet"},
      {"port: *nope\n", "yaml: line 1: unknown anchor 'nope' referenced"},
      {"a: &a [*a]\n", "yaml: line 1: unknown anchor 'a' referenced"},
  };
  ExpectErrors(cases);
}

}  // namespace
}  // namespace sg::yaml
