// Map fields, ignored keys and strict decoding, each document decoded both ways so that the
// difference between `Unmarshal` and `UnmarshalStrict` shows case by case.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "yaml/yaml.h"

namespace sg::yaml {
namespace {

struct Site {
  std::string name = "n";
  StringMap headers = {{"A", "1"}};
  std::string cert = "c";
  StringList sans = {"s"};
  bool ciphers_seen = false;
  friend bool operator==(const Site&, const Site&) = default;
};

void PrintTo(const Site& s, std::ostream* os) {
  *os << "{name: " << s.name << ", headers: {";
  for (const auto& [k, v] : s.headers) *os << k << ": " << v << "; ";
  *os << "}, cert: " << s.cert << ", sans: [";
  for (const auto& san : s.sans) *os << san << "; ";
  *os << "], ciphers_seen: " << s.ciphers_seen << "}";
}

Struct Describe(Site& s) {
  Struct tls("web.TLS");
  tls.Field("cert", &s.cert).Field("sans", &s.sans).Ignore("ciphers", &s.ciphers_seen);
  Struct root("web.Site");
  root.Field("name", &s.name)
      .Field("headers", &s.headers)
      .Field("tls", std::move(tls))
      .Ignore("http2", nullptr);
  return root;
}

// A decode's result: an error, or the record as the defaults edited.
struct Outcome {
  const char* error;  // null: success
  void (*edit)(Site&);
};

constexpr Outcome Same(void (*edit)(Site&)) { return {nullptr, edit}; }
constexpr Outcome Fails(const char* error) { return {error, nullptr}; }
void Unchanged(Site&) {}

struct Case {
  std::string doc;
  Outcome lenient;
  Outcome strict;
};

void Check(const std::string& doc, const Outcome& want, bool strict) {
  Site got;
  Status err = strict ? UnmarshalStrict(doc, Describe(got)) : Unmarshal(doc, Describe(got));
  const std::string mode = strict ? "strict: " : "lenient: ";
  Site expected;
  if (want.error == nullptr) {
    EXPECT_FALSE(err) << mode << doc << "\n" << err->message();
    want.edit(expected);
  } else {
    EXPECT_EQ(err ? err->message() : "(no error)", want.error) << mode << doc;
  }
  EXPECT_EQ(got, expected) << mode << doc;
}

TEST(YamlDecode, MapsIgnoredKeysAndStrictKeys) {
  const Case cases[] = {
      // A map keeps the document's order and replaces the field's value as a whole.
      {"headers: {B: 2, A: 3}\n", Same([](Site& s) {
         s.headers = {{"B", "2"}, {"A", "3"}};
       }),
       Same([](Site& s) {
         s.headers = {{"B", "2"}, {"A", "3"}};
       })},
      {"headers:\n", Same([](Site& s) { s.headers.clear(); }),
       Same([](Site& s) { s.headers.clear(); })},
      // Keys and values are texts as written; a null is the empty text.
      {"headers: {1: on, ~: x, k: ~}\n", Same([](Site& s) {
         s.headers = {{"1", "on"}, {"", "x"}, {"k", ""}};
       }),
       Same([](Site& s) {
         s.headers = {{"1", "on"}, {"", "x"}, {"k", ""}};
       })},
      // A repeated key: the later value in its first place, or in strict decoding an error.
      {"headers: {A: 1, B: 2, A: 3}\n", Same([](Site& s) {
         s.headers = {{"A", "3"}, {"B", "2"}};
       }),
       Fails("yaml: unmarshal errors:\n  line 1: key \"A\" already set in map")},
      // Merged keys: the map's own keys win, with no strict complaint.
      {"headers:\n  <<: {X: 1, Y: 2}\n  Y: 3\n", Same([](Site& s) {
         s.headers = {{"X", "1"}, {"Y", "3"}};
       }),
       Same([](Site& s) {
         s.headers = {{"X", "1"}, {"Y", "3"}};
       })},
      {"<<: {name: a}\nname: b\n", Same([](Site& s) { s.name = "b"; }),
       Same([](Site& s) { s.name = "b"; })},
      // A list keeps the document's order, takes scalars as texts and replaces the field's
      // value as a whole; a null is the empty list, a null item the empty text.
      {"tls: {sans: [b, 1, ~, a]}\n", Same([](Site& s) {
         s.sans = {"b", "1", "", "a"};
       }),
       Same([](Site& s) {
         s.sans = {"b", "1", "", "a"};
       })},
      {"tls: {sans: ~, cert: x}\n", Same([](Site& s) {
         s.sans.clear();
         s.cert = "x";
       }),
       Same([](Site& s) {
         s.sans.clear();
         s.cert = "x";
       })},
      {"tls: {sans: a}\n",
       Fails("yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `a` into []string"),
       Fails("yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `a` into []string")},
      {"tls: {sans: [a, [b], {c: d}]}\n",
       Fails("yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into string\n"
             "  line 1: cannot unmarshal !!map into string"),
       Fails("yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into string\n"
             "  line 1: cannot unmarshal !!map into string")},
      // Ignored keys take any value and are only noted.
      {"tls: {ciphers: [a, {b: c}], cert: d}\nhttp2: {x: [1]}\n", Same([](Site& s) {
         s.cert = "d";
         s.ciphers_seen = true;
       }),
       Same([](Site& s) {
         s.cert = "d";
         s.ciphers_seen = true;
       })},
      {"tls:\n", Same([](Site& s) {
         s.cert = "";
         s.sans.clear();
       }),
       Same([](Site& s) {
         s.cert = "";
         s.sans.clear();
       })},
      // Keys no field names.
      {"nam: x\n", Same(Unchanged),
       Fails("yaml: unmarshal errors:\n  line 1: field nam not found in type web.Site")},
      {"tls:\n  cert: a\n  key: b\n", Same([](Site& s) { s.cert = "a"; }),
       Fails("yaml: unmarshal errors:\n  line 3: field key not found in type web.TLS")},
      {"<<: {nope: 1}\n", Same(Unchanged),
       Fails("yaml: unmarshal errors:\n  line 1: field nope not found in type web.Site")},
      {"? [a]\n: 1\n", Same(Unchanged),
       Fails("yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into string")},
      {"name: a\nname: b\n", Same([](Site& s) { s.name = "b"; }),
       Fails("yaml: unmarshal errors:\n  line 2: field name already set in type web.Site")},
      // Type errors, all of them, in document order, and the record as it was.
      {"headers: [a]\n",
       Fails("yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into map[string]string"),
       Fails("yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into map[string]string")},
      {"headers:\n  A: [1]\n  B: {c: d}\n  ? [e]\n  : f\nname: ok\n",
       Fails("yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into string\n"
             "  line 3: cannot unmarshal !!map into string\n"
             "  line 4: cannot unmarshal !!seq into string"),
       Fails("yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into string\n"
             "  line 3: cannot unmarshal !!map into string\n"
             "  line 4: cannot unmarshal !!seq into string")},
      {"name: [x]\nextra: 1\nheaders: {A: 1, A: 2}\n",
       Fails("yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into string"),
       Fails("yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into string\n"
             "  line 2: field extra not found in type web.Site\n"
             "  line 3: key \"A\" already set in map")},
  };
  for (const auto& c : cases) {
    Check(c.doc, c.lenient, false);
    Check(c.doc, c.strict, true);
  }
}

TEST(YamlDecode, LargeMapsKeepTheirOrderAndFindARepeatedKey) {
  // Ten thousand keys, the first repeated at the end.
  std::string doc = "headers:\n";
  for (int i = 0; i < 10000; ++i) doc += "  k" + std::to_string(i) + ": v\n";
  doc += "  k0: w\n";
  Site lenient;
  ASSERT_FALSE(Unmarshal(doc, Describe(lenient)));
  ASSERT_EQ(lenient.headers.size(), 10000u);
  EXPECT_EQ(lenient.headers[0], (std::pair<std::string, std::string>("k0", "w")));
  Site strict;
  Status err = UnmarshalStrict(doc, Describe(strict));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "yaml: unmarshal errors:\n  line 10002: key \"k0\" already set in map");
}

}  // namespace
}  // namespace sg::yaml
