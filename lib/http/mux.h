#pragma once

// The path multiplexer: which handler answers which path.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "http/handler.h"

namespace sg::http {

/// A path multiplexer with the classic prefix rules: a pattern without a trailing "/" matches only
/// that path; one ending in "/" matches the subtree below it, the longest such pattern winning; an
/// exact match beats every subtree. Unclean paths and subtree roots asked for without their "/"
/// are redirected (301, query kept). Method and host play no part. Unmatched paths get 404.
/// Thread safety: register during set-up only; afterwards routing is read-only and may run on
/// any number of threads.
class ServeMux final : public Handler {
 public:
  ServeMux() = default;
  ServeMux(const ServeMux&) = delete;
  ServeMux& operator=(const ServeMux&) = delete;

  /// Registers a borrowed handler, which must outlive the multiplexer. Refuses an empty pattern,
  /// one that does not begin with "/" and a second registration of the same pattern.
  Status Handle(std::string_view pattern, Handler& handler);
  /// Registers a handler that the multiplexer then owns.
  Status Handle(std::string_view pattern, std::unique_ptr<Handler> handler);

  /// Where a request goes: the one place that decodes and cleans its path. Either a registered
  /// handler answers it, or the multiplexer does, with `status`.
  struct Decision {
    Handler* handler = nullptr;  // the matched handler; null when the multiplexer answers
    int status = 0;              // 301, 400 (undecodable escape) or 404 when it answers itself
    std::string location;        // for 301: the escaped clean path, the query kept
  };
  Decision Decide(const Request& r) const;

  /// Answers as Decide says.
  void ServeHTTP(ResponseWriter& w, const Request& r) override;
  /// Decide's handler, or the multiplexer itself when it answers with a redirect, 400 or 404.
  Handler& Route(const Request& r) override;

 private:
  struct Entry {
    Handler* handler;
    std::unique_ptr<Handler> owned;
  };
  // Matches a clean path; nullptr when nothing matches.
  Handler* Match(std::string_view path) const;
  // True when `path` + "/" is a registered subtree and `path` itself is not registered.
  bool RedirectToSubtree(std::string_view path) const;

  std::map<std::string, Entry, std::less<>> exact_;
  // Subtree patterns ("/a/"), longest first, for the prefix search.
  std::vector<std::pair<std::string, Handler*>> subtrees_;
};

}  // namespace sg::http
