#pragma once

// The page a person meets at "/": the service name, links and version, rendered once at set-up.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "http/handler.h"

namespace sg::server {

/// One link of the landing page.
struct LandingPageLinks {
  std::string Address;  ///< the link target, inserted unchanged
  std::string Text;     ///< the link label, inserted unchanged
};

/// The data given to the page template.
struct LandingPageConfig {
  std::string CSS;  ///< the style sheet; the built-in one when empty
  std::string Name;
  std::vector<LandingPageLinks> Links;
  std::string Version;
};

/// Serves the pre-rendered page at exactly "/" and the plain 404 everywhere else.
/// Thread safety: the page bytes never change after construction; ServeHTTP may run on any
/// number of threads at once.
class LandingPageHandler : public http::Handler {
 public:
  explicit LandingPageHandler(std::string page) : landingPage_(std::move(page)) {}
  LandingPageHandler(const LandingPageHandler&) = delete;
  LandingPageHandler& operator=(const LandingPageHandler&) = delete;

  void ServeHTTP(http::ResponseWriter& w, const http::Request& r) override;

  /// The rendered page.
  std::string_view landingPage() const { return landingPage_; }

 private:
  const std::string landingPage_;
};

/// Renders the page once. An empty `CSS` selects the built-in style sheet. Values are written
/// into the page as given, without HTML escaping. Returns the template's parse or execution
/// error, if any.
Result<std::unique_ptr<LandingPageHandler>> NewLandingPage(std::string CSS, std::string Name,
                                                           std::vector<LandingPageLinks> Links,
                                                           std::string Version);

/// The built-in style sheet, embedded from landpage.css at build time.
std::string_view DefaultLandingPageCSS();

}  // namespace sg::server
