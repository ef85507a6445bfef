#include "server/landpage.h"

#include <string>
#include <utility>
#include <vector>

#include "server/landpage_css.h"  // generated from landpage.css at build time
#include "template/template.h"

namespace sg::server {

namespace {

constexpr std::string_view kPageTemplate = R"html(
<!DOCTYPE html>
<html>
<head>
	<meta charset="UTF-8">
	<meta name="viewport" content="width=device-width, initial-scale=1.0">
	<link rel="icon" type="image/x-icon" href="/favicon.ico">
	<title>{{.Name}}</title>
	<style>{{.CSS}}</style>
</head>
<body>
	<h1>{{.Name}}</h1>
	<ul>{{range .Links}}
		<li><a href="{{.Address}}">{{.Text}}</a></li>{{end}}
	</ul>
	<p class="version">Version: {{.Version}}</p>
</body>
</html>
)html";

// The template sees the page data under the names it is written with.
tmpl::Record AsRecord(LandingPageConfig config) {
  std::vector<tmpl::Record> links;
  for (LandingPageLinks& link : config.Links) {
    tmpl::Record each("LandingPageLinks");
    each.Text("Address", std::move(link.Address)).Text("Text", std::move(link.Text));
    links.push_back(std::move(each));
  }
  tmpl::Record record("LandingPageConfig");
  record.Text("CSS", std::move(config.CSS))
      .Text("Name", std::move(config.Name))
      .List("Links", std::move(links))
      .Text("Version", std::move(config.Version));
  return record;
}

}  // namespace

// The sheet (landpage.css) is written in two passes: the first gives the headings a one-off
// entrance, the second repeats every rule with continuous motion. Later declarations win, so the
// page moves continuously; the first pass is what a browser that drops the second one still
// shows. The file is embedded byte for byte: its leading line feed and its closing tab lay out
// the "style" element of the page around it.
std::string_view DefaultLandingPageCSS() { return kLandingPageCSS; }

Result<std::unique_ptr<LandingPageHandler>> NewLandingPage(std::string CSS, std::string Name,
                                                           std::vector<LandingPageLinks> Links,
                                                           std::string Version) {
  LandingPageConfig config{std::move(CSS), std::move(Name), std::move(Links), std::move(Version)};
  if (config.CSS.empty()) config.CSS = std::string(kLandingPageCSS);
  auto page = tmpl::Template::Parse("landingPage", kPageTemplate);
  if (!page) return page.error();
  std::string out;
  if (Status err = page->Execute(AsRecord(std::move(config)), out)) return *err;
  return std::make_unique<LandingPageHandler>(std::move(out));
}

void LandingPageHandler::ServeHTTP(http::ResponseWriter& w, const http::Request& r) {
  if (r.Path() != "/") {
    http::WriteError(w, "404 page not found", 404);
    return;
  }
  w.SetHeader("Content-Type", "text/html; charset=UTF-8");
  w.WriteStatic(landingPage_);
}

}  // namespace sg::server
