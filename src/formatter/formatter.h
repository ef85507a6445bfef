#pragma once

#include <string>

#include "log/log.h"

namespace sg::formatter {

/// Fills a line template from a log entry. Marks: %time%, %message%, %levelname%, %lineno%,
/// %filename% (the group "[%filename%:%lineno%]" goes when there is no caller) and %extends%
/// (the entry's fields as key=value pairs). Each mark is replaced at its first occurrence only.
/// Thread safety: Format keeps no state; the logger calls it under its lock.
class Formatter final : public log::Formatter {
 public:
  /// strftime layout for %time%; empty means RFC 3339 with nanoseconds, trailing zeros dropped.
  std::string TimestampFormat;
  /// The line template; empty means kDefaultLogFormat.
  std::string LogFormat;

  static constexpr std::string_view kDefaultLogFormat =
      "[%levelname%] %time%  [%filename%:%lineno%]: %extends% %message%\n";

  Status Format(const log::Entry& entry, std::string& out) override;
};

}  // namespace sg::formatter
