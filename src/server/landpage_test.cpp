#include "server/landpage.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "testing/http_fakes.h"

namespace sg::server {
namespace {

using sg::testutil::FakeRequest;
using sg::testutil::RecordingWriter;

// Fails unless every fragment occurs in `text`, in the given order.
void ExpectInOrder(std::string_view text, const std::vector<std::string>& fragments) {
  std::size_t at = 0;
  for (const std::string& f : fragments) {
    std::size_t found = text.find(f, at);
    ASSERT_NE(found, std::string_view::npos) << "missing, or out of order: " << f;
    at = found + f.size();
  }
}

std::string Render(std::string css, std::string name, std::vector<LandingPageLinks> links,
                   std::string version) {
  auto page = NewLandingPage(std::move(css), std::move(name), std::move(links), std::move(version));
  EXPECT_TRUE(page.ok()) << page.error().message();
  return page.ok() ? std::string((*page)->landingPage()) : "";
}

TEST(LandingPage, DefaultPageHasEveryElementInOrder) {
  std::string page = Render("", "skewgauge", {{"/metrics", "Metrics"}}, "1.0.0");
  EXPECT_TRUE(page.starts_with("\n<!DOCTYPE html>")) << page.substr(0, 40);
  ExpectInOrder(page, {
                          "<html>",
                          "<head>",
                          "<meta charset=\"UTF-8\">",
                          "<meta name=\"viewport\" content=\"width=device-width, "
                          "initial-scale=1.0\">",
                          "<link rel=\"icon\" type=\"image/x-icon\" href=\"/favicon.ico\">",
                          "<title>skewgauge</title>",
                          "<style>" + std::string(DefaultLandingPageCSS()) + "</style>",
                          "</head>",
                          "<body>",
                          "<h1>skewgauge</h1>",
                          "<ul>",
                          "<li><a href=\"/metrics\">Metrics</a></li>",
                          "</ul>",
                          "<p class=\"version\">Version: 1.0.0</p>",
                          "</body>",
                          "</html>",
                      });
}

TEST(LandingPage, BuiltInStyleHasBothPassesAndTheirAnimations) {
  std::string_view css = DefaultLandingPageCSS();
  auto count = [&](std::string_view what) {
    int n = 0;
    for (auto at = css.find(what); at != std::string_view::npos; at = css.find(what, at + 1)) ++n;
    return n;
  };
  const std::pair<std::string_view, int> expected[] = {
      {"/* Basic settings */", 2},
      {"/* Heading styles */", 2},
      {"/* List styles */", 2},
      {"/* Link styles */", 2},
      {"/* Paragraph styles */", 2},
      {"/* Button styles */", 2},
      {"/* Responsive optimisation */", 2},
      {"/* Animation effects */", 2},
      {"@media (max-width: 768px)", 2},
      {"@keyframes fadeInDown", 1},
      {"@keyframes fadeInUp", 2},
      {"@keyframes gradientShift", 1},
      {"@keyframes bounce", 1},
      {"@keyframes float", 1},
      {"@keyframes pulse", 1},
      {"background: linear-gradient(45deg, #6e7dff, #00b5e2);", 3},
      {"animation: gradientShift 8s ease-in-out infinite alternate;", 1},
      {"animation: bounce 3s ease-in-out infinite;", 1},
      {"animation: float 5s ease-in-out infinite alternate;", 1},
      {"animation: pulse 3s ease-in-out infinite;", 1},
      {"animation: pulse 4s ease-in-out infinite;", 1},
      {"animation: fadeInUp 2s ease-in-out infinite alternate;", 1},
  };
  for (const auto& [what, n] : expected) EXPECT_EQ(count(what), n) << what;
  // The continuous animations come after the one-off ones, so they win.
  EXPECT_LT(css.find("animation: fadeInDown"), css.find("animation: bounce"));
  EXPECT_GT(css.rfind("@keyframes fadeInUp"), css.find("animation: bounce"));
}

TEST(LandingPage, ValuesAreInsertedUnchanged) {
  std::string page = Render("h1 { color: red; }", "a<b & \"c\"",
                            {{"/one?x=1&y=2", "One <1>"}, {"/two", "Two"}}, "v<2>");
  ExpectInOrder(page, {
                          "<title>a<b & \"c\"</title>",
                          "<style>h1 { color: red; }</style>",
                          "<h1>a<b & \"c\"</h1>",
                          "<li><a href=\"/one?x=1&y=2\">One <1></a></li>",
                          "<li><a href=\"/two\">Two</a></li>",
                          "Version: v<2>",
                      });
  EXPECT_EQ(page.find(DefaultLandingPageCSS()), std::string::npos);

  std::string empty = Render("", "n", {}, "1");
  EXPECT_EQ(empty.find("<li>"), std::string::npos);
  ExpectInOrder(empty, {"<ul>", "</ul>"});
}

TEST(LandingPage, ServesThePageAtRootOnlyWithoutCopying) {
  auto made = NewLandingPage("", "skewgauge", {{"/metrics", "Metrics"}}, "1.0.0");
  ASSERT_TRUE(made.ok());
  LandingPageHandler& handler = **made;
  for (const char* method : {"GET", "POST", "HEAD"}) {
    RecordingWriter w;
    handler.ServeHTTP(w, FakeRequest(method, "/"));
    EXPECT_EQ(w.status, 200) << method;
    EXPECT_EQ(w.headers["Content-Type"], "text/html; charset=UTF-8");
    EXPECT_EQ(w.body, handler.landingPage());
    EXPECT_EQ(w.static_data, handler.landingPage().data());
  }
  for (const char* path : {"/index.html", "/metrics/", "/favicon.ico/", "//", ""}) {
    RecordingWriter w;
    handler.ServeHTTP(w, FakeRequest("GET", path));
    EXPECT_EQ(w.status, 404) << path;
    EXPECT_EQ(w.body, "404 page not found\n") << path;
    EXPECT_EQ(w.headers["Content-Type"], "text/plain; charset=utf-8") << path;
    EXPECT_EQ(w.headers["X-Content-Type-Options"], "nosniff") << path;
  }
}

TEST(LandingTemplate, ReportsParseAndExecutionErrors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a {{.Name", "template: t:1: unclosed action"},
      {"a\n{{end}}", "template: t:2: unexpected {{end}}"},
      {"{{range .Links}}x", "template: t:1: unexpected EOF: {{range}} without {{end}}"},
      {"{{Name}}", "template: t:1: unknown action \"Name\""},
      {"{{range Links}}{{end}}", "template: t:1: bad range list"},
      {"\n\n{{.Colour}}",
       "template: t:3: can't evaluate field Colour of type LandingPageConfig"
       " as text"},
      {"{{.Links}}", "template: t:1: can't evaluate field Links of type LandingPageConfig as text"},
      {"{{range .Name}}{{end}}",
       "template: t:1: can't evaluate field Name of type LandingPageConfig as a list"},
      {"{{range .Links}}{{.Name}}{{end}}",
       "template: t:1: can't evaluate field Name of type LandingPageLinks as text"},
  };
  LandingPageConfig config{"", "n", {{"/a", "A"}}, "1"};
  for (const auto& [text, want] : cases) {
    auto got = RenderLandingTemplate("t", text, config);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error().message(), want) << text;
  }
  auto ok = RenderLandingTemplate("t", "{{ .Name }}:{{range .Links}}[{{.Text}}]{{end}}", config);
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(*ok, "n:[A]");
}

}  // namespace
}  // namespace sg::server
