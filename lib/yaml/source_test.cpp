// What is read: nothing past the marker that ends the first document, no more than the input
// limit, and a failed read as an error of its own.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "yaml/test_record.h"

namespace sg::yaml {
namespace {

// A temporary file holding `content`, positioned at its start.
std::FILE* StreamOf(const std::string& content) {
  std::FILE* f = std::tmpfile();
  if (f == nullptr) return nullptr;
  std::fwrite(content.data(), 1, content.size(), f);
  std::rewind(f);
  return f;
}

TEST(YamlSource, NothingPastTheFirstDocumentIsRead) {
  struct Case {
    std::string doc;
    std::string error;  // empty: success
    void (*edit)(Record&);
  };
  const Case cases[] = {
      // Invalid UTF-8 after the marker that ends the first document.
      {"port: 1\n---\n\xff", "", [](Record& r) { r.port = 1; }},
      {"port: 1\n...\n\xff", "", [](Record& r) { r.port = 1; }},
      {"port: 1\r\n---\r\n\xff", "", [](Record& r) { r.port = 1; }},
      {"port: 1\n--- \xff\n", "", [](Record& r) { r.port = 1; }},
      {"port: 1\n... # \xff\n", "", [](Record& r) { r.port = 1; }},
      {"address: |\n  a\n---\n\xfe", "", [](Record& r) { r.address = "a\n"; }},
      // Not a document marker without a space or line end after it: still the first document.
      {"port: 1\n...\xff\n", "yaml: invalid leading UTF-8 octet", [](Record&) {}},
      {"port: 1\n# \xff\n---\n", "yaml: invalid leading UTF-8 octet", [](Record&) {}},
  };
  for (const auto& c : cases) {
    Record want;
    c.edit(want);

    Record whole;
    Status err = Unmarshal(c.doc, Describe(whole));
    EXPECT_EQ(err ? err->message() : "", c.error) << c.doc;
    EXPECT_EQ(whole, want) << c.doc;

    std::FILE* f = StreamOf(c.doc);
    ASSERT_NE(f, nullptr);
    Record streamed;
    err = DecodeStream(f, Describe(streamed));
    std::fclose(f);
    EXPECT_EQ(err ? err->message() : "", c.error) << c.doc;
    EXPECT_EQ(streamed, want) << c.doc;
  }
}

TEST(YamlSource, InputStopsAtTheLimit) {
  Limits small;
  small.max_input_bytes = 1000;
  // "address: " and the line end around enough x to make `size` bytes.
  auto doc = [](size_t size) { return "address: " + std::string(size - 10, 'x') + "\n"; };
  const struct {
    std::string doc;
    std::string error;  // empty: success
  } cases[] = {
      {doc(1000), ""},
      {doc(1001), "yaml: input larger than 1000 bytes"},
      {doc(2010), "yaml: input larger than 1000 bytes"},
  };
  for (const auto& c : cases) {
    Record whole;
    Status err = Unmarshal(c.doc, Describe(whole), small);
    EXPECT_EQ(err ? err->message() : "", c.error) << c.doc.size();
    const std::string want =
        c.error.empty() ? c.doc.substr(9, c.doc.size() - 10) : Record{}.address;
    EXPECT_EQ(whole.address, want) << c.doc.size();

    std::FILE* f = StreamOf(c.doc);
    ASSERT_NE(f, nullptr);
    Record streamed;
    err = DecodeStream(f, Describe(streamed), small);
    std::fclose(f);
    EXPECT_EQ(err ? err->message() : "", c.error) << c.doc.size();
    EXPECT_EQ(streamed, whole) << c.doc.size();
  }
}

TEST(YamlSource, AFailedReadIsAnError) {
  // Reading a directory fails with EISDIR once the first byte is asked for.
  std::FILE* dir = std::fopen("/", "r");
  ASSERT_NE(dir, nullptr);
  Record r;
  Status err = DecodeStream(dir, Describe(r));
  std::fclose(dir);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "yaml: read error: is a directory");
  EXPECT_EQ(r, Record{});
}

}  // namespace
}  // namespace sg::yaml
