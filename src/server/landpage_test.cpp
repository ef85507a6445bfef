/*
 * Tests the landing page: the rendered default page against a stored copy and in element order,
 * the built-in style sheet's effective rules, how links render, unescaped insertion of values, and
 * serving only at "/". Apply is a small cascade reader: it strips comments, splits top-level brace
 * blocks, and keeps the last value per selector and property and the last body per keyframes name.
 */
#include "server/landpage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <utility>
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
    // Each search starts after the previous match, so fragments must appear in order without
    // overlapping; an ASSERT failing here ends only this helper.
    std::size_t found = text.find(f, at);
    ASSERT_NE(found, std::string_view::npos) << "missing, or out of order: " << f;
    at = found + f.size();
  }
}

std::string Render(std::string css, std::string name, std::vector<LandingPageLinks> links,
                   std::string version) {
  // On a failed render the error is reported and an empty page returned, so the callers'
  // comparisons fail instead of dereferencing.
  auto page = NewLandingPage(std::move(css), std::move(name), std::move(links), std::move(version));
  EXPECT_TRUE(page.ok()) << page.error().message();
  return page.ok() ? std::string((*page)->landingPage()) : "";
}

std::string ReadTestdata(const std::string& name) {
  std::ifstream in(std::string(SG_SERVER_TESTDATA) + "/" + name, std::ios::binary);
  // EXPECT rather than ASSERT: an unreadable file yields an empty string, and the comparison then
  // fails.
  EXPECT_TRUE(in.good()) << "cannot read " << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Casts to unsigned char because std::isspace is undefined for negative arguments other than EOF.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// What a browser makes of a style sheet, as far as these tests need: the declarations that win
// for each selector of the plain rules (a later one replaces an earlier one), and the last body
// given to each @keyframes name. Empty when the braces do not balance.
struct Cascade {
  // Selector text as written, mapped to each property's winning value.
  std::map<std::string, std::map<std::string, std::string>, std::less<>> style;
  std::map<std::string, std::string, std::less<>> keyframes;
  // False when a comment or a brace does not close, or when text follows the last block.
  bool balanced = false;
};

Cascade Apply(std::string_view sheet) {
  std::string css;
  for (std::size_t at = 0; at < sheet.size();) {
    // Comments are removed first, so braces inside them are not counted; an unclosed comment gives
    // an empty, unbalanced result.
    if (sheet.substr(at, 2) == "/*") {
      std::size_t end = sheet.find("*/", at + 2);
      if (end == std::string_view::npos) return {};
      at = end + 2;
    } else {
      css += sheet[at++];
    }
  }
  Cascade out;
  int depth = 0;
  std::size_t start = 0, open = 0;
  for (std::size_t i = 0; i < css.size(); ++i) {
    // Only a brace opening at depth 0 marks a block start; inner braces, as in keyframes steps,
    // stay inside its body.
    if (css[i] == '{' && depth++ == 0) open = i;
    if (css[i] != '}') continue;
    // A closing brace without an opener makes the sheet unbalanced.
    if (--depth < 0) return {};
    if (depth > 0) continue;
    // The prelude runs from the end of the previous top-level block to the opening brace. For
    // "@keyframes pulse { 0% { x: 1 } }" the inner close leaves depth 1 and is skipped; the outer
    // one gives prelude "@keyframes pulse" and body " 0% { x: 1 } ".
    std::string_view prelude = Trim(std::string_view(css).substr(start, open - start));
    std::string_view body = std::string_view(css).substr(open + 1, i - open - 1);
    start = i + 1;
    if (prelude.starts_with("@keyframes ")) {
      // Eleven is the length of "@keyframes "; a second assignment keeps the later definition, as
      // a browser does.
      out.keyframes[std::string(Trim(prelude.substr(11)))] = std::string(body);
    } else if (!prelude.starts_with("@")) {
      auto& declarations = out.style[std::string(prelude)];
      for (std::size_t from = 0; from < body.size();) {
        std::size_t semi = std::min(body.find(';', from), body.size());
        std::string_view decl = body.substr(from, semi - from);
        // The split is at the first colon, so values may hold colons; a repeated property
        // overwrites, so "a { color: red; color: blue }" keeps blue.
        if (std::size_t colon = decl.find(':'); colon != std::string_view::npos) {
          declarations[std::string(Trim(decl.substr(0, colon)))] =
              std::string(Trim(decl.substr(colon + 1)));
        }
        from = semi + 1;
      }
    }
  }
  out.balanced = depth == 0 && Trim(std::string_view(css).substr(start)).empty();
  return out;
}

TEST(LandingPage, DefaultPageIsUnchanged) {
  // The page as served before its style sheet moved to a file of its own; a changed byte of the
  // sheet, the template or the engine shows here.
  std::string page = Render("", "skewgauge", {{"/metrics", "Metrics"}}, "1.0.0");
  EXPECT_EQ(page, ReadTestdata("landing_page.html"));
}

TEST(LandingPage, DefaultPageHasEveryElementInOrder) {
  std::string page = Render("", "skewgauge", {{"/ntp/metrics", "Metrics"}}, "1.0.0");
  // The template's raw string begins with a line feed, so the page does too.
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
                          "<li><a href=\"/ntp/metrics\">Metrics</a></li>",
                          "</ul>",
                          "<p class=\"version\">Version: 1.0.0</p>",
                          "</body>",
                          "</html>",
                      });
}

TEST(LandingPage, BuiltInStyleGivesTheContinuousLook) {
  std::string_view css = DefaultLandingPageCSS();
  // Anything that closes a tag would end the style element early in a browser.
  EXPECT_EQ(css.find("</"), std::string_view::npos);
  Cascade cascade = Apply(css);
  ASSERT_TRUE(cascade.balanced);
  // The second pass wins wherever both passes set a property.
  struct Want {
    std::string_view selector, property, value;
  };
  const Want wants[] = {
      {"body", "background", "linear-gradient(45deg, #6e7dff, #00b5e2)"},
      {"body", "animation", "gradientShift 8s ease-in-out infinite alternate"},
      {"body", "min-height", "100vh"},
      {"h1", "animation", "bounce 3s ease-in-out infinite"},
      {"h2", "animation", "fadeInUp 2s ease-in-out infinite alternate"},
      {"li", "animation", "float 5s ease-in-out infinite alternate"},
      {"li:hover", "transform", "translateY(-5px) scale(1.05)"},
      {"a", "animation", "pulse 3s ease-in-out infinite"},
      {"a:hover", "transform", "scale(1.1)"},
      {"button", "animation", "pulse 4s ease-in-out infinite"},
      {"p.version", "margin-top", "50px"},
  };
  for (const Want& want : wants) {
    // Indexing inserts empty entries for a missing selector or property, so the failure shows an
    // empty value; those entries have no animation, and the check below skips them.
    EXPECT_EQ(cascade.style[std::string(want.selector)][std::string(want.property)], want.value)
        << want.selector << " " << want.property;
  }
  // Every animation that wins has its keyframes; fadeInUp's second definition wins too.
  for (const auto& [selector, declarations] : cascade.style) {
    auto animation = declarations.find("animation");
    if (animation == declarations.end()) continue;
    // The keyframes name is the animation value up to its first space.
    std::string name = animation->second.substr(0, animation->second.find(' '));
    EXPECT_TRUE(cascade.keyframes.contains(name)) << selector << ": " << name;
  }
  EXPECT_NE(cascade.keyframes["fadeInUp"].find("opacity: 0.7"), std::string::npos);
}

TEST(LandingPage, ListsTheLinksInOrder) {
  // Zero links leave only the template text after the range, "\n\t</ul>", right after "<ul>"; each
  // link adds "\n\t\t<li>...</li>" in between.
  const std::pair<std::vector<LandingPageLinks>, std::string_view> cases[] = {
      {{}, "<ul>\n\t</ul>"},
      {{{"/metrics", "Metrics"}}, "<ul>\n\t\t<li><a href=\"/metrics\">Metrics</a></li>\n\t</ul>"},
      {{{"/one", "One"}, {"/two", "Two"}},
       "<ul>\n\t\t<li><a href=\"/one\">One</a></li>\n\t\t<li><a href=\"/two\">Two</a></li>\n"
       "\t</ul>"},
  };
  for (const auto& [links, want] : cases) {
    std::string page = Render("", "n", links, "1");
    EXPECT_NE(page.find(want), std::string::npos) << want;
  }
}

TEST(LandingPage, ValuesAreInsertedUnchanged) {
  // Nothing is escaped: the values come from the service itself and the command line or the
  // configuration file, never from a request.
  const std::string hostile_path = "/m\"><script>alert('&')</script>{{.Name}}";
  // The {{.Name}} inside the path shows that inserted values are not expanded again as template
  // text.
  std::string page = Render("h1 { color: red; }", "a<b & \"c\"",
                            {{hostile_path, "One <1>"}, {"/two", "Two"}}, "v<2>");
  ExpectInOrder(page, {
                          "<title>a<b & \"c\"</title>",
                          "<style>h1 { color: red; }</style>",
                          "<h1>a<b & \"c\"</h1>",
                          "<li><a href=\"" + hostile_path + "\">One <1></a></li>",
                          "<li><a href=\"/two\">Two</a></li>",
                          "Version: v<2>",
                      });
  // A non-empty CSS replaces the built-in sheet entirely.
  EXPECT_EQ(page.find(DefaultLandingPageCSS()), std::string::npos);
}

TEST(LandingPage, ServesThePageAtRootOnlyWithoutCopying) {
  auto made = NewLandingPage("", "skewgauge", {{"/metrics", "Metrics"}}, "1.0.0");
  ASSERT_TRUE(made.ok());
  LandingPageHandler& handler = **made;
  // The page is served for any method.
  for (const char* method : {"GET", "POST", "HEAD"}) {
    RecordingWriter w;
    handler.ServeHTTP(w, FakeRequest(method, "/"));
    EXPECT_EQ(w.status, 200) << method;
    EXPECT_EQ(w.headers["Content-Type"], "text/html; charset=UTF-8");
    EXPECT_EQ(w.body, handler.landingPage());
    // Equal data pointers show that WriteStatic was handed the handler's own buffer, not a copy.
    EXPECT_EQ(w.static_data, handler.landingPage().data());
  }
  // Only the exact path "/" is served; a trailing slash, a doubled slash and the empty path all
  // get WriteError's 404 with its plain-text headers.
  for (const char* path : {"/index.html", "/metrics/", "/favicon.ico/", "//", ""}) {
    RecordingWriter w;
    handler.ServeHTTP(w, FakeRequest("GET", path));
    EXPECT_EQ(w.status, 404) << path;
    EXPECT_EQ(w.body, "404 page not found\n") << path;
    EXPECT_EQ(w.headers["Content-Type"], "text/plain; charset=utf-8") << path;
    EXPECT_EQ(w.headers["X-Content-Type-Options"], "nosniff") << path;
  }
}

}  // namespace
}  // namespace sg::server
