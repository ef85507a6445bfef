#pragma once

// A made-up tool's flags, one or more of every kind, on a parser of their own: the tests of this
// folder declare what they need rather than borrow a program's real flags.

#include <cstdint>
#include <string>

#include "flags/flags.h"

namespace sg::flags {

struct ToolFlags {
  Parser p{"tool"};
  const std::string& target = p.Flag("target", "Address to probe").Short('t').String();
  const bool& verbose =
      p.Flag("verbose", "Log every step, even the ones that went exactly as planned.").Bool();
  const std::string& file = p.Flag("file", "Settings file")
                                .Short('f')
                                .Default("/etc/example-tool/settings-file.yaml")
                                .String();
  const duration::Duration& retry_wait =
      p.Flag("retry_wait", "pause between tries").Default("1s").Duration();
  const int64_t& retries = p.Flag("retries", "how many tries").Default("100").Int64();
  const bool& dry_run = p.Flag("dry_run", "change nothing").Bool();

  ToolFlags() {
    p.HelpFlag().Short('h');
    p.SetHelpWidth(80);
  }
};

}  // namespace sg::flags
