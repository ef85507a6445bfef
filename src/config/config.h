#pragma once

#include <string>

namespace sg::flags {
class Parser;
}

namespace sg::config {

/// This package's command-line settings. The flag defaults are these members' initial values.
struct Flags {
  std::string scrape_uri;  // scrape_uri (-s): empty for no override

  friend bool operator==(const Flags&, const Flags&) = default;
};

/// This package's flags declared on a parser: `scrape_uri` (-s) and `insecure`. Declared at
/// start-up before the other packages' flags, which the help lists after these. The values stay
/// the parser's until `Values` copies them out.
class DeclaredFlags {
 public:
  /// Declares the flags on `parser`, which must outlive this object.
  explicit DeclaredFlags(flags::Parser& parser);
  DeclaredFlags(const DeclaredFlags&) = delete;
  DeclaredFlags& operator=(const DeclaredFlags&) = delete;

  /// The values of the parser's last parse (before any parse, the zero values).
  Flags Values() const;

 private:
  const std::string& scrape_uri_;
};

/// Exporter settings; stored, read by nothing else. YAML keys in the comments.
struct Settings {
  std::string ScrapeUri;  // scrape_uri
  bool Insecure = false;  // insecure

  friend bool operator==(const Settings&, const Settings&) = default;
};

/// The scrape-URI override, the last step of set-up: a non-empty `flags.scrape_uri` replaces
/// `settings.ScrapeUri` (logged at info); otherwise nothing changes.
void ApplyScrapeUriOverride(const Flags& flags, Settings& settings);

}  // namespace sg::config
