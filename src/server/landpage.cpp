#include "server/landpage.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace sg::server {

namespace {

// The sheet is written in two passes: the first gives the headings a one-off entrance, the
// second repeats every rule with continuous motion. Later declarations win, so the page moves
// continuously; the first pass is what a browser that drops the second one still shows.
constexpr std::string_view kDefaultCSS = R"css(
		/* Basic settings */
		body {
			font-family: 'Arial', sans-serif;
			font-size: 18px;
			line-height: 1.8;
			color: #ffffff;
			text-align: center;
			margin: 0;
			padding: 0;
			display: flex;
			flex-direction: column;
			justify-content: center;
			align-items: center;
			min-height: 100vh;
			background: linear-gradient(45deg, #6e7dff, #00b5e2);
			transition: all 0.3s ease-in-out;
		}
		/* Heading styles */
		h1 {
			font-size: 4.5em;
			font-weight: bold;
			color: #ffffff;
			margin: 20px 0;
			text-shadow: 3px 3px 15px rgba(0, 0, 0, 0.4);
			animation: fadeInDown 1.5s ease-out;
		}
		h2 {
			font-size: 2.8em;
			font-weight: 500;
			color: #f0f0f0;
			text-shadow: 2px 2px 10px rgba(0, 0, 0, 0.25);
			animation: fadeInUp 2s ease-out;
		}
		/* List styles */
		ul {
			list-style: none;
			padding: 0;
			margin: 50px 0;
			display: flex;
			flex-direction: column;
			align-items: center;
		}
		li {
			width: 80%;
			max-width: 600px;
			background: rgba(255, 255, 255, 0.15);
			border-radius: 20px;
			margin: 15px 0;
			padding: 25px;
			font-size: 1.6em;
			backdrop-filter: blur(10px);
			cursor: pointer;
			transition: transform 0.4s ease, box-shadow 0.4s ease;
		}
		li:hover {
			transform: translateY(-5px) scale(1.05);
			box-shadow: 0 10px 30px rgba(0, 0, 0, 0.4);
		}
		/* Link styles */
		a {
			color: #ffffff;
			font-weight: bold;
			font-size: 1.5em;
			padding: 12px 25px;
			border-radius: 12px;
			background: rgba(255, 255, 255, 0.15);
			display: inline-block;
			transition: background 0.3s ease, transform 0.3s ease;
		}
		a:hover {
			background: rgba(255, 255, 255, 0.25);
			transform: scale(1.1);
		}
		/* Paragraph styles */
		p {
			font-size: 1.5em;
			color: #e0e0e0;
			max-width: 800px;
			margin-top: 20px;
			text-align: center;
		}
		p.version {
			font-size: 1.3em;
			color: #f0f0f0;
			margin-top: 50px;
		}
		/* Button styles */
		button {
			font-size: 1.4em;
			padding: 12px 30px;
			border: none;
			border-radius: 12px;
			color: #ffffff;
			background: rgba(255, 255, 255, 0.2);
			cursor: pointer;
			transition: background 0.3s ease, transform 0.3s ease;
		}
		button:hover {
			background: rgba(255, 255, 255, 0.3);
			transform: scale(1.1);
		}
		/* Responsive optimisation */
		@media (max-width: 768px) {
			h1 { font-size: 3.5em; }
			h2 { font-size: 2.2em; }
			li { width: 90%; font-size: 1.4em; }
		}
		/* Animation effects */
		@keyframes fadeInDown {
			from { opacity: 0; transform: translateY(-20px); }
			to { opacity: 1; transform: translateY(0); }
		}
		@keyframes fadeInUp {
			from { opacity: 0; transform: translateY(20px); }
			to { opacity: 1; transform: translateY(0); }
		}

		/* Basic settings */
		body {
			font-family: 'Arial', sans-serif;
			font-size: 18px;
			line-height: 1.8;
			color: #ffffff;
			text-align: center;
			margin: 0;
			padding: 0;
			display: flex;
			flex-direction: column;
			justify-content: center;
			align-items: center;
			min-height: 100vh;
			background: linear-gradient(45deg, #6e7dff, #00b5e2);
			animation: gradientShift 8s ease-in-out infinite alternate;
			transition: all 0.3s ease-in-out;
		}
		/* Heading styles */
		h1 {
			font-size: 4.5em;
			font-weight: bold;
			color: #ffffff;
			margin: 20px 0;
			text-shadow: 3px 3px 15px rgba(0, 0, 0, 0.4);
			animation: bounce 3s ease-in-out infinite;
		}
		h2 {
			font-size: 2.8em;
			font-weight: 500;
			color: #f0f0f0;
			text-shadow: 2px 2px 10px rgba(0, 0, 0, 0.25);
			animation: fadeInUp 2s ease-in-out infinite alternate;
		}
		/* List styles */
		ul {
			list-style: none;
			padding: 0;
			margin: 50px 0;
			display: flex;
			flex-direction: column;
			align-items: center;
		}
		li {
			width: 80%;
			max-width: 600px;
			background: rgba(255, 255, 255, 0.15);
			border-radius: 20px;
			margin: 15px 0;
			padding: 25px;
			font-size: 1.6em;
			backdrop-filter: blur(10px);
			cursor: pointer;
			animation: float 5s ease-in-out infinite alternate;
			transition: transform 0.4s ease, box-shadow 0.4s ease;
		}
		li:hover {
			transform: translateY(-5px) scale(1.05);
			box-shadow: 0 10px 30px rgba(0, 0, 0, 0.4);
		}
		/* Link styles */
		a {
			color: #ffffff;
			font-weight: bold;
			font-size: 1.5em;
			padding: 12px 25px;
			border-radius: 12px;
			background: rgba(255, 255, 255, 0.15);
			display: inline-block;
			animation: pulse 3s ease-in-out infinite;
			transition: background 0.3s ease, transform 0.3s ease;
		}
		a:hover {
			background: rgba(255, 255, 255, 0.25);
			transform: scale(1.1);
		}
		/* Paragraph styles */
		p {
			font-size: 1.5em;
			color: #e0e0e0;
			max-width: 800px;
			margin-top: 20px;
			text-align: center;
		}
		p.version {
			font-size: 1.3em;
			color: #f0f0f0;
			margin-top: 50px;
		}
		/* Button styles */
		button {
			font-size: 1.4em;
			padding: 12px 30px;
			border: none;
			border-radius: 12px;
			color: #ffffff;
			background: rgba(255, 255, 255, 0.2);
			cursor: pointer;
			animation: pulse 4s ease-in-out infinite;
			transition: background 0.3s ease, transform 0.3s ease;
		}
		button:hover {
			background: rgba(255, 255, 255, 0.3);
			transform: scale(1.1);
		}
		/* Responsive optimisation */
		@media (max-width: 768px) {
			h1 { font-size: 3.5em; }
			h2 { font-size: 2.2em; }
			li { width: 90%; font-size: 1.4em; }
		}
		/* Animation effects */
		@keyframes gradientShift {
			0% { background: linear-gradient(45deg, #6e7dff, #00b5e2); }
			100% { background: linear-gradient(45deg, #00b5e2, #6e7dff); }
		}
		@keyframes bounce {
			0%, 100% { transform: translateY(0); }
			50% { transform: translateY(-10px); }
		}
		@keyframes float {
			from { transform: translateY(0); }
			to { transform: translateY(-10px); }
		}
		@keyframes pulse {
			0%, 100% { transform: scale(1); }
			50% { transform: scale(1.05); }
		}
		@keyframes fadeInUp {
			0%, 100% { opacity: 0.7; transform: translateY(10px); }
			50% { opacity: 1; transform: translateY(0); }
		}
	)css";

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

// The parsed template: literal text, a field substitution, or a range over a list field.
struct Node {
  enum class Kind { kText, kField, kRange };
  Kind kind;
  std::string_view text;  // the literal, or the field name without its dot
  int line;
  std::vector<Node> body;  // kRange only
};

class Parser {
 public:
  Parser(std::string_view name, std::string_view text) : name_(name), rest_(text) {}

  Result<std::vector<Node>> Parse() {
    std::vector<Node> top;
    if (auto err = ParseList(top, /*in_range=*/false)) return *err;
    return top;
  }

 private:
  Error Fail(std::string_view what) const {
    return Error("template: " + std::string(name_) + ":" + std::to_string(line_) + ": " +
                 std::string(what));
  }

  void Advance(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (rest_[i] == '\n') ++line_;
    }
    rest_.remove_prefix(n);
  }

  static std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  }

  // A field reference is "." followed by a name of letters, digits and underscores.
  static bool FieldName(std::string_view ref, std::string_view& name) {
    if (ref.size() < 2 || ref[0] != '.') return false;
    for (char c : ref.substr(1)) {
      bool ok =
          (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
      if (!ok) return false;
    }
    name = ref.substr(1);
    return true;
  }

  // Parses nodes until the end of the text, or until "{{end}}" when inside a range.
  Status ParseList(std::vector<Node>& out, bool in_range) {
    while (!rest_.empty()) {
      std::size_t open = rest_.find("{{");
      if (open != 0) {
        std::size_t n = open == std::string_view::npos ? rest_.size() : open;
        out.push_back(Node{Node::Kind::kText, rest_.substr(0, n), line_, {}});
        Advance(n);
        continue;
      }
      std::size_t close = rest_.find("}}");
      if (close == std::string_view::npos) return Fail("unclosed action");
      std::string_view action = Trim(rest_.substr(2, close - 2));
      int line = line_;
      Advance(close + 2);
      std::string_view name;
      if (action == "end") {
        if (!in_range) return Fail("unexpected {{end}}");
        return std::nullopt;
      }
      if (action.starts_with("range ")) {
        if (!FieldName(Trim(action.substr(6)), name)) return Fail("bad range list");
        Node node{Node::Kind::kRange, name, line, {}};
        if (auto err = ParseList(node.body, /*in_range=*/true)) return err;
        out.push_back(std::move(node));
        continue;
      }
      if (!FieldName(action, name)) {
        return Fail("unknown action \"" + std::string(action) + "\"");
      }
      out.push_back(Node{Node::Kind::kField, name, line, {}});
    }
    if (in_range) return Fail("unexpected EOF: {{range}} without {{end}}");
    return std::nullopt;
  }

  std::string_view name_;
  std::string_view rest_;
  int line_ = 1;
};

class Executor {
 public:
  Executor(std::string_view name, const LandingPageConfig& config) : name_(name), config_(config) {}

  // `link` is the current element inside a range, null at the top level.
  Status Run(const std::vector<Node>& nodes, const LandingPageLinks* link, std::string& out) {
    for (const Node& node : nodes) {
      switch (node.kind) {
        case Node::Kind::kText:
          out += node.text;
          break;
        case Node::Kind::kField: {
          const std::string* value = Text(node.text, link);
          if (value == nullptr) return Fail(node, link);
          out += *value;
          break;
        }
        case Node::Kind::kRange:
          if (link != nullptr || node.text != "Links") return Fail(node, link);
          for (const LandingPageLinks& each : config_.Links) {
            if (auto err = Run(node.body, &each, out)) return err;
          }
          break;
      }
    }
    return std::nullopt;
  }

 private:
  const std::string* Text(std::string_view field, const LandingPageLinks* link) const {
    if (link != nullptr) {
      if (field == "Address") return &link->Address;
      if (field == "Text") return &link->Text;
      return nullptr;
    }
    if (field == "CSS") return &config_.CSS;
    if (field == "Name") return &config_.Name;
    if (field == "Version") return &config_.Version;
    return nullptr;
  }

  Error Fail(const Node& node, const LandingPageLinks* link) const {
    std::string type = link != nullptr ? "LandingPageLinks" : "LandingPageConfig";
    return Error("template: " + std::string(name_) + ":" + std::to_string(node.line) +
                 ": can't evaluate field " + std::string(node.text) + " of type " + type +
                 (node.kind == Node::Kind::kRange ? " as a list" : " as text"));
  }

  std::string_view name_;
  const LandingPageConfig& config_;
};

}  // namespace

std::string_view DefaultLandingPageCSS() { return kDefaultCSS; }

Result<std::string> RenderLandingTemplate(std::string_view name, std::string_view text,
                                          const LandingPageConfig& config) {
  auto nodes = Parser(name, text).Parse();
  if (!nodes) return nodes.error();
  std::string out;
  if (auto err = Executor(name, config).Run(*nodes, nullptr, out)) return *err;
  return out;
}

Result<std::unique_ptr<LandingPageHandler>> NewLandingPage(std::string CSS, std::string Name,
                                                           std::vector<LandingPageLinks> Links,
                                                           std::string Version) {
  LandingPageConfig config{std::move(CSS), std::move(Name), std::move(Links), std::move(Version)};
  if (config.CSS.empty()) config.CSS = std::string(kDefaultCSS);
  auto page = RenderLandingTemplate("landingPage", kPageTemplate, config);
  if (!page) return page.error();
  return std::make_unique<LandingPageHandler>(std::move(*page));
}

void LandingPageHandler::ServeHTTP(http::ResponseWriter& w, const http::Request& r) {
  if (r.Path() != "/") {
    http::Error(w, "404 page not found", 404);
    return;
  }
  w.SetHeader("Content-Type", "text/html; charset=UTF-8");
  w.WriteStatic(landingPage_);
}

}  // namespace sg::server
