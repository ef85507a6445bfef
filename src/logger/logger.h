#pragma once

#include <fmt/format.h>

#include <memory>
#include <string_view>

#include "base/error.h"
#include "log/log.h"
#include "logger/config.h"

namespace sg::logger {

class FileRotator;

/// Puts the process-wide logger in its default state: standard error, key=value form without
/// timestamps, caller reporting off, level info. Called first by the entry point.
void InitDefaultLog();

/// With a rotator: caller reporting on, the log-file line format, and the rotator as the output
/// until the process ends (ownership passes to the logger). Without one (nullptr), output,
/// formatter and caller reporting stay. Then sets the level from `level` in any case: "debug",
/// "info", "warn"; anything else sets warning and logs two warning lines saying so.
void Init(std::unique_ptr<FileRotator> rotator, std::string_view level);

/// Switches logging to the rotating file described by `config`. Fails (and logs "Parsing log
/// size failed: ...") only when MaxSize cannot be read; an unwritable path shows when lines are
/// written.
Status SetupLog(const Config& config);

/// Writes `text` to standard output as it is, all of it.
void WriteStdout(std::string_view text);

/// Prints the formatted message to standard output (no line end added), then logs it at info.
/// The standard-output write does not take the logger's lock.
template <typename... Args>
void LogOutput(fmt::format_string<Args...> f, Args&&... args) {
  std::string text = fmt::vformat(f, fmt::make_format_args(args...));
  WriteStdout(text);
  LOG_INFO("{}", text);
}

}  // namespace sg::logger
