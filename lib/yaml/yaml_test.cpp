#include "yaml/yaml.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

namespace sg::yaml {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;

// A record shaped like the service's configuration: a nested record and one field of each kind.
struct Inner {
  std::string level = "debug";
  std::string path = "/var/log/x.log";
  duration::Duration age = hours(168);
  friend bool operator==(const Inner&, const Inner&) = default;
};
struct Record {
  Inner log;
  std::string address = "127.0.0.1";
  int64_t port = 8080;
  bool on = false;
  friend bool operator==(const Record&, const Record&) = default;
};

void PrintTo(const Record& r, std::ostream* os) {
  *os << "{log: {" << r.log.level << ", " << r.log.path << ", " << r.log.age.count()
      << "ns}, address: " << r.address << ", port: " << r.port << ", insecure: " << r.on << "}";
}

Struct Describe(Record& r) {
  Struct log("logger.Config");
  log.Field("level", &r.log.level).Field("log_path", &r.log.path).Field("max_age", &r.log.age);
  Struct root("exporter.Config");
  root.Field("log", std::move(log))
      .Field("address", &r.address)
      .Field("port", &r.port)
      .Field("insecure", &r.on);
  return root;
}

Record Decoded(const std::string& doc) {
  Record r;
  Status err = Unmarshal(doc, Describe(r));
  EXPECT_FALSE(err) << doc << "\n" << err->message();
  return r;
}

TEST(YamlDecode, DocumentsGiveRecords) {
  struct Case {
    std::string doc;
    void (*edit)(Record&);
  };
  const Case cases[] = {
      {"", [](Record&) {}},
      {"# only a comment\n\n", [](Record&) {}},
      {"port: 9100\n", [](Record& r) { r.port = 9100; }},
      {"log:\n  level: info\n", [](Record& r) { r.log.level = "info"; }},
      {"address:\n", [](Record& r) { r.address = ""; }},
      {"listen: 1.2.3.4\nAddress: x\n", [](Record&) {}},
      {"port: 1\nport: 2\n", [](Record& r) { r.port = 2; }},
      // Nulls set zero values, in all spellings; a null record clears every field.
      {"address: ~\nport: null\ninsecure: Null\nlog:\n  max_age: NULL\n",
       [](Record& r) {
         r.address = "";
         r.port = 0;
         r.log.age = nanoseconds(0);
       }},
      {"log:\n",
       [](Record& r) {
         r.log = Inner{"", "", nanoseconds(0)};
       }},
      {"log: ~\nport: 1\n",
       [](Record& r) {
         r.log = Inner{"", "", nanoseconds(0)};
         r.port = 1;
       }},
      {"---\n",
       [](Record& r) {
         r = Record{Inner{"", "", nanoseconds(0)}, "", 0, false};
       }},
      {"--- ~\n",
       [](Record& r) {
         r = Record{Inner{"", "", nanoseconds(0)}, "", 0, false};
       }},
      // Only the first document counts.
      {"port: 1\n---\nport: 2\n", [](Record& r) { r.port = 1; }},
      {"port: 1\n...\n: : bad [\n", [](Record& r) { r.port = 1; }},
      {"port: 1\n---\nport: \"open\n", [](Record& r) { r.port = 1; }},
      // Nothing after the marker that ends the first document is read, invalid UTF-8 included.
      {"port: 1\n---\n\xff", [](Record& r) { r.port = 1; }},
      {"port: 1\n...\n\xff", [](Record& r) { r.port = 1; }},
      {"port: 1\r\n---\r\n\xff", [](Record& r) { r.port = 1; }},
      {"port: 1\n--- \xff\n", [](Record& r) { r.port = 1; }},
      {"port: 1\n... # \xff\n", [](Record& r) { r.port = 1; }},
      {"address: |\n  a\n---\n\xfe", [](Record& r) { r.address = "a\n"; }},
      // Text fields take any scalar as written.
      {"address: 10\n", [](Record& r) { r.address = "10"; }},
      {"address: 0x1F\n", [](Record& r) { r.address = "0x1F"; }},
      {"address: yes\n", [](Record& r) { r.address = "yes"; }},
      {"address: '~'\n", [](Record& r) { r.address = "~"; }},
      {"address: \"a\\tb\"\n", [](Record& r) { r.address = "a\tb"; }},
      {"address: |\n  two\n  lines\n", [](Record& r) { r.address = "two\nlines\n"; }},
      // YAML 1.1 integers and floats into an integer field.
      {"port: 0x1F\n", [](Record& r) { r.port = 31; }},
      {"port: -0x10\n", [](Record& r) { r.port = -16; }},
      {"port: 0o17\n", [](Record& r) { r.port = 15; }},
      {"port: 017\n", [](Record& r) { r.port = 15; }},
      {"port: 0b101\n", [](Record& r) { r.port = 5; }},
      {"port: 1_000\n", [](Record& r) { r.port = 1000; }},
      {"port: +12\n", [](Record& r) { r.port = 12; }},
      {"port: 9223372036854775807\n", [](Record& r) { r.port = INT64_MAX; }},
      {"port: -9223372036854775808\n", [](Record& r) { r.port = INT64_MIN; }},
      {"port: 2.9\n", [](Record& r) { r.port = 2; }},
      {"port: -2.9\n", [](Record& r) { r.port = -2; }},
      {"port: 1e3\n", [](Record& r) { r.port = 1000; }},
      {"port: 09\n", [](Record& r) { r.port = 9; }},
      {"port: !!int 12\n", [](Record& r) { r.port = 12; }},
      // Booleans.
      {"insecure: yes\n", [](Record& r) { r.on = true; }},
      {"insecure: Y\n", [](Record& r) { r.on = true; }},
      {"insecure: ON\n", [](Record& r) { r.on = true; }},
      {"insecure: True\n", [](Record& r) { r.on = true; }},
      {"insecure: off\n", [](Record&) {}},
      // Durations: a duration text, or nanoseconds as a number.
      {"log: {max_age: 1h30m}\n", [](Record& r) { r.log.age = minutes(90); }},
      {"log: {max_age: \"2h\"}\n", [](Record& r) { r.log.age = hours(2); }},
      {"log: {max_age: 604800000000000}\n", [](Record& r) { r.log.age = hours(168); }},
      {"log: {max_age: 1.9}\n", [](Record& r) { r.log.age = nanoseconds(1); }},
      {"log: {max_age: 0}\n", [](Record& r) { r.log.age = nanoseconds(0); }},
      // Anchors, aliases and merge keys; the mapping's own keys win over merged ones.
      {"base: &b {address: 0.0.0.0}\np: &p 1\nport: *p\n<<: *b\n",
       [](Record& r) {
         r.address = "0.0.0.0";
         r.port = 1;
       }},
      {"a: &a {port: 1, address: A}\nb: &b {port: 2, insecure: on}\n<<: [*a, *b]\naddress: own\n",
       [](Record& r) {
         r.port = 1;
         r.on = true;
         r.address = "own";
       }},
      {"port: 5\n<<: {port: 6}\n", [](Record& r) { r.port = 5; }},
      {"x: &lvl warn\nlog:\n  level: *lvl\n", [](Record& r) { r.log.level = "warn"; }},
      {"l: &l {level: info}\nlog:\n  <<: *l\n  log_path: /p\n",
       [](Record& r) {
         r.log.level = "info";
         r.log.path = "/p";
       }},
      // Keys that are not plain text are ignored; a quoted "<<" is an ordinary key.
      {"? [a]\n: 1\n\"<<\": {port: 3}\n", [](Record&) {}},
  };
  for (const auto& c : cases) {
    Record want;
    c.edit(want);
    EXPECT_EQ(Decoded(c.doc), want) << c.doc;
  }
}

TEST(YamlDecode, ErrorsLeaveTheRecordUntouched) {
  struct Case {
    std::string doc;
    std::string message;
  };
  const Case cases[] = {
      {"port: abc\naddress: 0.0.0.0\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `abc` into int64"},
      {"address: 0.0.0.0\nport: \"8080\"\ninsecure: \"yes\"\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `8080` into int64\n"
       "  line 3: cannot unmarshal !!str `yes` into bool"},
      {"port: true\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!bool `true` into int64"},
      {"port: [1]\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into int64"},
      {"address: {a: 1}\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!map into string"},
      {"insecure: 1\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `1` into bool"},
      {"log:\n  max_age: 7d\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `7d` into duration"},
      {"log:\n  max_age: true\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!bool `true` into duration"},
      {"log: abc\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `abc` into logger.Config"},
      {"[1, 2]\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into exporter.Config"},
      {"hello\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `hello` into exporter.Config"},
      // Ten bytes are shown whole; eleven or more as seven and "...".
      {"port: abcdefghij\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `abcdefghij` into int64"},
      {"port: abcdefghijk\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `abcdefg...` into int64"},
      {"port: 99999999999999999999\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `9999999...` into int64"},
      {"port: 1e300\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!float `1e300` into int64"},
      {"port: .nan\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!float `.nan` into int64"},
      {"port: !custom 1\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !custom `1` into int64"},
      // Syntax errors.
      {"port: 1\n  address: x\n", "yaml: line 2: mapping values are not allowed in this context"},
      {"a: [1, 2\n", "yaml: line 2: did not find expected ',' or ']'"},
      {"a: \"x\n", "yaml: line 2: found unexpected end of stream"},
      {"\tport: 1\n", "yaml: line 1: found character that cannot start any token"},
      {"a: \xff\n", "yaml: invalid leading UTF-8 octet"},
      // Not a document marker without a space or line end after it: still the first document.
      {"port: 1\n...\xff\n", "yaml: invalid leading UTF-8 octet"},
      {"port: 1\n# \xff\n---\n", "yaml: invalid leading UTF-8 octet"},
      {"port: *nope\n", "yaml: line 1: unknown anchor 'nope' referenced"},
      {"a: &a [*a]\n", "yaml: line 1: unknown anchor 'a' referenced"},
      {"<<: 1\nport: 2\n", "yaml: map merge requires map or sequence of maps as the value"},
      {"<<: [1]\n", "yaml: map merge requires map or sequence of maps as the value"},
  };
  for (const auto& c : cases) {
    Record r;
    Status err = Unmarshal(c.doc, Describe(r));
    ASSERT_TRUE(err) << c.doc;
    EXPECT_EQ(err->message(), c.message) << c.doc;
    EXPECT_EQ(r, Record{}) << c.doc;
  }
}

TEST(YamlDecode, HostileInputFailsWithinItsLimits) {
  // An alias bomb: each level refers to the one before ten times.
  std::string bomb = "a0: &a0 {port: 1}\n";
  for (int i = 1; i <= 12; ++i) {
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " {<<: [";
    for (int k = 0; k < 10; ++k) bomb += (k ? ", *a" : "*a") + std::to_string(i - 1);
    bomb += "]}\n";
  }
  bomb += "<<: *a12\n";

  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  std::string deep_map;
  for (int i = 0; i < 300; ++i) deep_map += std::string(static_cast<size_t>(i) * 2, ' ') + "a:\n";

  std::string many = "[";
  for (int i = 0; i < 250000; ++i) many += "a,";
  many += "a]";

  struct Case {
    std::string doc;
    std::string message;
  } cases[] = {
      {bomb, "yaml: document contains excessive aliasing"},
      {deep, "yaml: line 1: exceeded max depth of 256"},
      {deep_map, "yaml: line 257: exceeded max depth of 256"},
      {std::string(9 << 20, 'a'), "yaml: input larger than 8388608 bytes"},
      {many, "yaml: line 1: document has more than 250000 nodes"},
  };
  for (const auto& c : cases) {
    Record r;
    Status err = Unmarshal(c.doc, Describe(r));
    ASSERT_TRUE(err) << c.doc.substr(0, 80);
    EXPECT_EQ(err->message(), c.message);
    EXPECT_EQ(r, Record{});
  }

  // A large scalar within the limit is just text.
  Record r;
  EXPECT_FALSE(Unmarshal("address: " + std::string(1 << 20, 'x') + "\n", Describe(r)));
  EXPECT_EQ(r.address.size(), size_t{1} << 20);
}

TEST(YamlDecodeStream, ReadsTheFirstDocumentOrGivesEof) {
  struct Case {
    std::string content;
    std::string error;  // empty: success
    int64_t port;
  } cases[] = {
      {"port: 9100\n---\nport: [\n", "", 9100},
      {"port: 9100\n---\n\xff", "", 9100},
      {"port: 9100\n...\n\xff", "", 9100},
      {"", "EOF", 8080},
      {"# nothing\n\n", "EOF", 8080},
      {"port: x\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `x` into int64",
       8080},
      {"port: [\n", "yaml: line 2: did not find expected node content", 8080},
  };
  for (const auto& c : cases) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fwrite(c.content.data(), 1, c.content.size(), f);
    std::rewind(f);
    Record r;
    Status err = DecodeStream(f, Describe(r));
    std::fclose(f);
    EXPECT_EQ(err ? err->message() : "", c.error) << c.content;
    EXPECT_EQ(r.port, c.port) << c.content;
  }

  // The input limit holds for streams too.
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  const std::string big = "address: " + std::string(2000, 'x') + "\n";
  std::fwrite(big.data(), 1, big.size(), f);
  std::rewind(f);
  Record r;
  Limits small;
  small.max_input_bytes = 1000;
  Status err = DecodeStream(f, Describe(r), small);
  std::fclose(f);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "yaml: input larger than 1000 bytes");
}

}  // namespace
}  // namespace sg::yaml
