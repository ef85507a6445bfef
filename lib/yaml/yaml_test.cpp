// The two entry points end to end: hostile input within the limits, and the streaming form.

#include "yaml/yaml.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "yaml/test_record.h"

namespace sg::yaml {
namespace {

TEST(YamlDecode, HostileInputFailsWithinItsLimits) {
  // An alias bomb: each level refers to the one before ten times.
  std::string bomb = "a0: &a0 {port: 1}\n";
  for (int i = 1; i <= 12; ++i) {
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " {<<: [";
    for (int k = 0; k < 10; ++k) bomb += (k ? ", *a" : "*a") + std::to_string(i - 1);
    bomb += "]}\n";
  }
  bomb += "<<: *a12\n";

  // Merge keys inside merged mappings, each level through an alias of the one before.
  std::string merges = "m0: &m0 {port: 1}\n";
  for (int i = 1; i <= 300; ++i) {
    merges += "m" + std::to_string(i) + ": &m" + std::to_string(i) + " {<<: *m" +
              std::to_string(i - 1) + "}\n";
  }
  merges += "<<: *m300\n";

  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  std::string deep_map;
  for (int i = 0; i < 300; ++i) deep_map += std::string(static_cast<size_t>(i) * 2, ' ') + "a:\n";

  std::string many = "[";
  for (int i = 0; i < 250000; ++i) many += "a,";
  many += "a]";

  const ErrorCase cases[] = {
      {bomb, "yaml: document contains excessive aliasing"},
      {merges, "yaml: exceeded max depth of 256"},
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
}

}  // namespace
}  // namespace sg::yaml
