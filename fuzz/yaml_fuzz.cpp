// Configuration documents, whole-buffer and streamed: decoding ends in a record or an error, and
// a failed decode leaves the record exactly as it was.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "yaml/yaml.h"

namespace {

struct Record {
  std::string level = "debug", path = "/var/log/exporter.log", size = "10MB";
  sg::duration::Duration age = std::chrono::hours(168);
  std::string address = "127.0.0.1";
  int64_t port = 8080;
  std::string metrics = "/metrics";
  bool insecure = false;
  bool operator==(const Record&) const = default;
};

sg::yaml::Struct Describe(Record& r) {
  sg::yaml::Struct log("logger.Config");
  log.Field("level", &r.level)
      .Field("log_path", &r.path)
      .Field("max_size", &r.size)
      .Field("max_age", &r.age);
  sg::yaml::Struct root("exporter.Config");
  root.Field("log", std::move(log))
      .Field("address", &r.address)
      .Field("port", &r.port)
      .Field("metricsPath", &r.metrics)
      .Field("insecure", &r.insecure);
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  sg::yaml::Limits limits;
  limits.max_visits = 100000;

  Record whole;
  const sg::Status err = sg::yaml::Unmarshal(text, Describe(whole), limits);
  if (err && !(whole == Record{})) std::abort();

  Record streamed;
  std::FILE* f = fmemopen(const_cast<uint8_t*>(data), size == 0 ? 1 : size, "r");
  if (f == nullptr) return 0;
  if (size == 0) std::fgetc(f);  // fmemopen needs a size of at least one
  const sg::Status stream_err = sg::yaml::DecodeStream(f, Describe(streamed), limits);
  std::fclose(f);
  if (stream_err && !(streamed == Record{})) std::abort();
  // Both forms agree on the outcome, except that a stream without a document is "EOF".
  if (!stream_err && !(streamed == whole)) std::abort();
  return 0;
}
