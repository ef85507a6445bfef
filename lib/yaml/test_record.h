#pragma once

// For the tests of lib/yaml: a record shaped like the service's configuration, a nested record
// and one field of each kind, and its description.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "yaml/yaml.h"

namespace sg::yaml {

struct Inner {
  std::string level = "debug";
  std::string path = "/var/log/x.log";
  duration::Duration age = std::chrono::hours(168);
  friend bool operator==(const Inner&, const Inner&) = default;
};

struct Record {
  Inner log;
  std::string address = "127.0.0.1";
  int64_t port = 8080;
  bool on = false;
  friend bool operator==(const Record&, const Record&) = default;
};

inline void PrintTo(const Record& r, std::ostream* os) {
  *os << "{log: {" << r.log.level << ", " << r.log.path << ", " << r.log.age.count()
      << "ns}, address: " << r.address << ", port: " << r.port << ", insecure: " << r.on << "}";
}

inline Struct Describe(Record& r) {
  Struct log("logger.Config");
  log.Field("level", &r.log.level).Field("log_path", &r.log.path).Field("max_age", &r.log.age);
  Struct root("exporter.Config");
  root.Field("log", std::move(log))
      .Field("address", &r.address)
      .Field("port", &r.port)
      .Field("insecure", &r.on);
  return root;
}

/// A document and how the record decoded from it differs from the defaults.
struct EditCase {
  std::string doc;
  void (*edit)(Record&);
};

/// A document that fails and the exact message.
struct ErrorCase {
  std::string doc;
  std::string message;
};

/// Decodes each document with `Unmarshal` and compares the record with the defaults as edited.
template <size_t N>
void ExpectRecords(const EditCase (&cases)[N]) {
  for (const auto& c : cases) {
    Record want;
    c.edit(want);
    Record got;
    Status err = Unmarshal(c.doc, Describe(got));
    EXPECT_FALSE(err) << c.doc << "\n" << err->message();
    EXPECT_EQ(got, want) << c.doc;
  }
}

/// Decodes each document with `Unmarshal`, expecting its message and an untouched record.
template <size_t N>
void ExpectErrors(const ErrorCase (&cases)[N]) {
  for (const auto& c : cases) {
    Record r;
    Status err = Unmarshal(c.doc, Describe(r));
    ASSERT_TRUE(err) << c.doc;
    EXPECT_EQ(err->message(), c.message) << c.doc;
    EXPECT_EQ(r, Record{}) << c.doc;
  }
}

}  // namespace sg::yaml
