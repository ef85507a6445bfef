/*
 * Reads the exporter's YAML configuration file into two records: the common Config, through
 * LoadCommonConfig, and the config package's Settings, through Unpack. Both map YAML keys onto
 * members with a yaml::Struct that points at the target's fields, so decoding writes straight into
 * the record passed in. Declaring the config flag also gives the parser's help flag its -h letter.
 */
#include "exporter/config.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include "base/errno_text.h"
#include "base/fd_io.h"
#include "flags/flags.h"
#include "log/log.h"
#include "yaml/yaml.h"

namespace sg::exporter {
namespace {

// The returned Struct holds pointers into c, so c must outlive it. Keys not listed here, such as
// scrape_uri or listen, are skipped by the decode.
yaml::Struct Describe(Config& c) {
  yaml::Struct log("logger.Config");
  log.Field("level", &c.Logging.Level)
      .Field("log_path", &c.Logging.LogPath)
      .Field("max_size", &c.Logging.MaxSize)
      .Field("max_age", &c.Logging.MaxAge);
  yaml::Struct root("exporter.Config");
  root.Field("log", std::move(log))
      .Field("address", &c.Address)
      .Field("port", &c.Port)
      .Field("metricsPath", &c.MetricsPath)
      .Field("extended_metrics", &c.ExtendedMetrics)
      .Field("daemon", &c.Daemon)
      .Field("chrony_address", &c.ChronyAddress);
  return root;
}

yaml::Struct Describe(config::Settings& s) {
  yaml::Struct root("config.Settings");
  root.Field("scrape_uri", &s.ScrapeUri).Field("insecure", &s.Insecure);
  return root;
}

Error SystemError(const char* op, const std::string& path, int err) {
  return Error(std::string(op) + " " + path + ": " + ErrnoText(err));
}

// The whole file, or as much beyond the decoder's input limit as makes it refuse the file.
Result<std::string> ReadFile(const std::string& path) {
  // Reading one byte past the decoder's limit keeps an oversized file over that limit, so the
  // decoder refuses it rather than seeing a shortened file.
  FileRead read = ReadFileCapped(path, yaml::Limits{}.max_input_bytes + 1);
  // read.call names the failing system call, so the message reads as "open <path>: ..." or "read
  // <path>: ...".
  if (read.error != 0) return SystemError(read.call, path, read.error);
  return std::move(read.data);
}

}  // namespace

DeclaredFlags::DeclaredFlags(flags::Parser& parser)
    : config_file_(parser.Flag("config", "Configuration file")
                       .Short('c')
                       .Default(Flags{}.config_file)
                       .String()) {
  parser.HelpFlag().Short('h');
}

Flags DeclaredFlags::Values() const { return Flags{.config_file = config_file_}; }

void LoadCommonConfig(const std::string& path, Config& target) {
  auto data = ReadFile(path);
  if (!data.ok()) {
    LOG_ERROR("Failed to read config file: {}", data.error().message());
    LOG_INFO("Use default config");
    return;
  }
  if (Status err = yaml::Unmarshal(*data, Describe(target))) {
    LOG_ERROR("Failed to parse config file: {}", err->message());
    LOG_INFO("Use default config");
    return;
  }
  LOG_INFO("Loaded config file from: {}", path);
  LOG_INFO("CommonConfig file loaded");
}

Status Unpack(const std::string& path, config::Settings* target) {
  struct stat st {};
  // Any stat failure, such as a missing file, returns success and keeps the target as it was.
  if (::stat(path.c_str(), &st) != 0) {
    LOG_ERROR("{} file not found", path);
    LOG_DEBUG("Use default config");
    return std::nullopt;
  }
  // The "e" mode sets close-on-exec, and the unique_ptr closes the file on every return path.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "re"),
                                                       &std::fclose);
  if (!file) {
    Error err = SystemError("open", path, errno);
    LOG_ERROR("Failed to open config file: {}", err.message());
    return err;
  }
  // Decode errors, including EOF for a file without a document, are returned without being logged
  // here.
  return yaml::DecodeStream(file.get(), Describe(*target));
}

}  // namespace sg::exporter
