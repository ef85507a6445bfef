/*
 * Tests Template parsing, execution and error messages through Render, which parses with the name
 * "t" and executes against a record. The fixture Data is a "Page" record holding a text field, an
 * empty text field, the nested list Items of "Item" records each with its own Parts list, and the
 * empty list None.
 */
#include "template/template.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace sg::tmpl {
namespace {

Record Item(std::string label, std::vector<Record> parts = {}) {
  Record r("Item");
  // Every Item gets a Parts list, even an empty one. That lets a nested range over Parts succeed
  // for "two" and give "two:;".
  r.Text("Label", std::move(label)).List("Parts", std::move(parts));
  return r;
}

Record Data() {
  Record r("Page");
  r.Text("Title", "Hello")
      .Text("Empty", "")
      .List("Items", {Item("one", {Item("1a"), Item("1b")}), Item("two")})
      .List("None", {});
  return r;
}

// Returns the parse error, or else the execution error; on either error the partial output is
// discarded.
Result<std::string> Render(std::string_view text, const Record& data) {
  auto parsed = Template::Parse("t", text);
  if (!parsed) return parsed.error();
  std::string out;
  if (auto err = parsed->Execute(data, out)) return *err;
  return out;
}

TEST(Template, SubstitutesAndRepeats) {
  // The second case holds "}}" and single braces outside any action, which are copied because only
  // "{{" starts an action.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"plain { text } with }} and one {", "plain { text } with }} and one {"},
      {"<{{.Title}}>", "<Hello>"},
      {"{{ .Title\t}}|{{.Title}}", "Hello|Hello"},
      {"[{{.Empty}}]", "[]"},
      {"line 1\n{{.Title}}\nline 3", "line 1\nHello\nline 3"},
      // Repetition in list order, the element being the current record; empty lists give nothing.
      {"{{range .Items}}({{.Label}}){{end}}", "(one)(two)"},
      {"a{{range .None}}x{{end}}b", "ab"},
      {"{{range .Items}}{{.Label}}:{{range .Parts}} {{.Label}}{{end}};{{end}}", "one: 1a 1b;two:;"},
      {"{{range .Items}}\n\t<li>{{.Label}}</li>{{end}}\n", "\n\t<li>one</li>\n\t<li>two</li>\n"},
  };
  const Record data = Data();
  for (const auto& [text, want] : cases) {
    auto got = Render(text, data);
    ASSERT_TRUE(got.ok()) << text << ": " << got.error().message();
    EXPECT_EQ(*got, want) << text;
  }
}

// The value contains "{{.Title}}{{end}}". It is written byte for byte and never parsed, so it
// neither expands nor closes the enclosing range.
TEST(Template, InsertsValuesUnchangedAndNeverAsTemplateText) {
  Record data("Page");
  const std::string hostile = "\"><script>alert('&')</script>{{.Title}}{{end}}\n\t";
  data.Text("Title", hostile).List("Items", {Item(hostile)});
  auto got = Render("<a href=\"{{.Title}}\">{{range .Items}}{{.Label}}{{end}}</a>", data);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, "<a href=\"" + hostile + "\">" + hostile + "</a>");
}

TEST(Template, ParsedOnceRunsAgainstManyRecords) {
  auto parsed = Template::Parse("t", "{{.Title}}{{range .Items}}-{{.Label}}{{end}}");
  ASSERT_TRUE(parsed.ok());
  // `first` starts non-empty to show that Execute appends to `out` rather than replacing it.
  std::string first = "kept:", second;
  ASSERT_FALSE(parsed->Execute(Data(), first));
  Record other("Page");
  other.Text("Title", "Bye").List("Items", {Item("x")});
  ASSERT_FALSE(parsed->Execute(other, second));
  EXPECT_EQ(first, "kept:Hello-one-two");
  EXPECT_EQ(second, "Bye-x");
}

TEST(Template, ReportsParseAndExecutionErrorsWithTheirLine) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      // Parse errors.
      {"a {{.Title", "template: t:1: unclosed action"},
      {"a\n{{end}}", "template: t:2: unexpected {{end}}"},
      {"{{range .Items}}x", "template: t:1: unexpected EOF: {{range}} without {{end}}"},
      {"{{Title}}", "template: t:1: unknown action \"Title\""},
      {"{{}}", "template: t:1: unknown action \"\""},
      {"{{.Ti-tle}}", "template: t:1: unknown action \".Ti-tle\""},
      {"{{range Items}}{{end}}", "template: t:1: bad range list"},
      {"{{range .}}{{end}}", "template: t:1: bad range list"},
      // Execution errors name the type of the record the field was looked up in.
      {"\n\n{{.Colour}}", "template: t:3: can't evaluate field Colour of type Page as text"},
      {"{{.Items}}", "template: t:1: can't evaluate field Items of type Page as text"},
      {"{{range .Title}}{{end}}",
       "template: t:1: can't evaluate field Title of type Page as a list"},
      {"{{range .Items}}\n{{.Title}}{{end}}",
       "template: t:2: can't evaluate field Title of type Item as text"},
      {"{{range .Items}}{{range .Items}}{{end}}{{end}}",
       "template: t:1: can't evaluate field Items of type Item as a list"},
  };
  const Record data = Data();
  for (const auto& [text, want] : cases) {
    auto got = Render(text, data);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error().message(), want) << text;
  }
}

TEST(Template, StopsAtTheFirstExecutionErrorKeepingWhatWasWritten) {
  auto parsed = Template::Parse("page", "{{.Title}} {{.Missing}} {{.Title}}");
  ASSERT_TRUE(parsed.ok());
  std::string out;
  auto err = parsed->Execute(Data(), out);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "template: page:1: can't evaluate field Missing of type Page as text");
  // The text before the failing field, including its space, stays in `out`, and the third action
  // never runs.
  EXPECT_EQ(out, "Hello ");
}

}  // namespace
}  // namespace sg::tmpl
