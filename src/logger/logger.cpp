/*
 * Sets up the process-wide logger: first a plain default state, and later, if asked, a switch to a
 * rotating log file. SetupLog parses the configured size and caps it at the rotator's signed
 * limit. It then builds the rotator and passes it to Init, which takes ownership through
 * RotatorOutput and sets the level from text. Init installs the new output and formatter before it
 * sets the level, so its own warnings about an unknown level already go to the file.
 */
#include "logger/logger.h"

#include <unistd.h>

#include <cstdint>
#include <limits>
#include <string>

#include "base/ascii.h"
#include "base/fd_io.h"
#include "formatter/formatter.h"
#include "logger/bytesize.h"
#include "logger/filerotator.h"

namespace sg::logger {
namespace {

// Hands each finished line to the rotator; owned by the logger until the process ends.
class RotatorOutput final : public log::Output {
 public:
  explicit RotatorOutput(std::unique_ptr<FileRotator> rotator) : rotator_(std::move(rotator)) {}
  // The logger sees only the error of the rotator's write result.
  Status Write(std::string_view bytes) override { return rotator_->Write(bytes).error; }

 private:
  std::unique_ptr<FileRotator> rotator_;
};

}  // namespace

void InitDefaultLog() {
  Init(nullptr, "info");
  // Init with nullptr leaves output and formatter alone, so the text formatter is set here, after
  // the level.
  log::Default().SetFormatter(std::make_unique<log::TextFormatter>(false));
}

void Init(std::unique_ptr<FileRotator> rotator, std::string_view level) {
  log::Logger& logger = log::Default();
  if (rotator) {
    logger.SetReportCaller(true);
    logger.SetFormatter(std::make_unique<formatter::Formatter>());
    logger.SetOutput(std::make_unique<RotatorOutput>(std::move(rotator)));
  }
  std::string lower(level);
  // Lowering makes "DEBUG" and "Warn" match, and the warning shows the lowered text: "Error" is
  // reported as "error".
  for (char& c : lower) c = ToLower(c);
  if (lower == "debug") {
    logger.SetLevel(log::kDebug);
  } else if (lower == "info") {
    logger.SetLevel(log::kInfo);
  } else if (lower == "warn") {
    logger.SetLevel(log::kWarning);
  } else {
    // The level is set before the two warnings, so they pass the filter whatever level was set
    // before.
    logger.SetLevel(log::kWarning);
    LOG_WARN("unknown log level: {}, use default level: warn", lower);
    LOG_WARN("support level is [debug,info,warn]");
  }
}

Status SetupLog(const Config& config) {
  Result<uint64_t> maxSize = ParseByteSize(config.MaxSize);
  if (!maxSize.ok()) {
    LOG_ERROR("Parsing log size failed: {}", maxSize.error().message());
    return maxSize.error();
  }
  // Sizes from 8 EiB up do not fit the rotator's signed limit; no file grows that large anyway.
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  int64_t limit = static_cast<int64_t>(std::min(*maxSize, kMax));
  // Nothing here checks the path, so SetupLog succeeds once the size parses.
  Init(NewFileRotator(config.LogPath, limit, config.MaxAge), config.Level);
  return std::nullopt;
}

void WriteStdout(std::string_view text) { WriteAll(STDOUT_FILENO, text); }

}  // namespace sg::logger
