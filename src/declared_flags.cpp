/*
 * Declares every package's flags on one parser in member order, then gathers each package's values
 * into one ServiceFlags after the parse.
 */
#include "declared_flags.h"

#include "flags/flags.h"

namespace sg {

DeclaredFlags::DeclaredFlags(flags::Parser& parser)
    : parser_(parser), config_(parser), exporter_(parser), server_(parser) {}

server::ServiceFlags DeclaredFlags::Parse() {
  parser_.Parse();
  return Values();
}

server::ServiceFlags DeclaredFlags::Values() const {
  return server::ServiceFlags{
      .config = config_.Values(), .exporter = exporter_.Values(), .server = server_.Values()};
}

}  // namespace sg
