// Typed decoding: which fields a document sets, nulls, merge keys, and the type errors that
// leave the record as it was.

#include <gtest/gtest.h>

#include "yaml/test_record.h"

namespace sg::yaml {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;

TEST(YamlDecode, DocumentsGiveRecords) {
  const EditCase cases[] = {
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
      // Durations: a duration text, or nanoseconds as a number.
      {"log: {max_age: 1h30m}\n", [](Record& r) { r.log.age = minutes(90); }},
      {"log: {max_age: \"2h\"}\n", [](Record& r) { r.log.age = hours(2); }},
      {"log: {max_age: 604800000000000}\n", [](Record& r) { r.log.age = hours(168); }},
      {"log: {max_age: 1.9}\n", [](Record& r) { r.log.age = nanoseconds(1); }},
      {"log: {max_age: 0}\n", [](Record& r) { r.log.age = nanoseconds(0); }},
      // Merge keys; the mapping's own keys win over merged ones.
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
      {"l: &l {level: info}\nlog:\n  <<: *l\n  log_path: /p\n",
       [](Record& r) {
         r.log.level = "info";
         r.log.path = "/p";
       }},
      // Keys that are not plain text are ignored; a quoted "<<" is an ordinary key.
      {"? [a]\n: 1\n\"<<\": {port: 3}\n", [](Record&) {}},
  };
  ExpectRecords(cases);
}

TEST(YamlDecode, ErrorsLeaveTheRecordUntouched) {
  const ErrorCase cases[] = {
      {"port: abc\naddress: 0.0.0.0\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `abc` into int64"},
      {"address: 0.0.0.0\nport: \"8080\"\ninsecure: \"yes\"\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `8080` into int64\n"
       "  line 3: cannot unmarshal !!str `yes` into bool"},
      {"port: [1]\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into int64"},
      {"address: {a: 1}\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!map into string"},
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
      {"<<: 1\nport: 2\n", "yaml: map merge requires map or sequence of maps as the value"},
      {"<<: [1]\n", "yaml: map merge requires map or sequence of maps as the value"},
  };
  ExpectErrors(cases);
}

}  // namespace
}  // namespace sg::yaml
