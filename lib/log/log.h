#pragma once

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/error.h"

namespace sg::log {

/// Level numbers: lower is more severe. A line is written when its level <= the logger's level.
inline constexpr uint32_t kPanic = 0;
inline constexpr uint32_t kFatal = 1;
inline constexpr uint32_t kError = 2;
inline constexpr uint32_t kWarning = 3;
inline constexpr uint32_t kInfo = 4;
inline constexpr uint32_t kDebug = 5;
inline constexpr uint32_t kTrace = 6;

/// "panic" ... "trace"; "unknown" for any other number.
std::string_view LevelName(uint32_t level);

/// Source location of the statement that logged.
struct Caller {
  std::string_view file;
  int line = 0;
  const char* function = "";
};

/// Value of a structured field. The kinds a formatter prints are text, time, bool and int64;
/// the others exist so that formatters can be tested against what they must skip.
using FieldValue = std::variant<std::monostate, std::string, std::chrono::system_clock::time_point,
                                bool, int64_t, int32_t, uint64_t, double>;

class Logger;

/// One log call, as a formatter sees it.
struct Entry {
  std::chrono::system_clock::time_point time;
  uint32_t level = kInfo;
  std::string_view message;
  std::map<std::string, FieldValue> fields;
  std::optional<Caller> caller;
  const Logger* logger = nullptr;
};

/// Turns an entry into the bytes of one line (line end included), appended to `out`.
/// Called under the logger's lock only, so implementations need no lock of their own.
class Formatter {
 public:
  virtual ~Formatter() = default;
  virtual Status Format(const Entry& entry, std::string& out) = 0;
};

/// Receives each finished line. Called under the logger's lock only.
class Output {
 public:
  virtual ~Output() = default;
  /// Writes all of `bytes`; returns an error (the OS's message) when the line was not taken.
  virtual Status Write(std::string_view bytes) = 0;
};

/// A leveled logger with one output, one formatter and one lock.
/// Thread safety: every member may be called from any thread. The level test is one atomic load.
class Logger {
 public:
  Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  bool Enabled(uint32_t level) const { return level <= level_.load(std::memory_order_relaxed); }
  uint32_t level() const { return level_.load(std::memory_order_relaxed); }
  void SetLevel(uint32_t level) { level_.store(level, std::memory_order_relaxed); }

  /// Each gives back the one it replaces, so that a caller can put it back later.
  std::unique_ptr<Output> SetOutput(std::unique_ptr<Output> output);
  std::unique_ptr<Formatter> SetFormatter(std::unique_ptr<Formatter> formatter);
  void SetReportCaller(bool on);
  /// Read by formatters while the lock is held, so it is a plain read there.
  bool ReportCaller() const { return report_caller_.load(std::memory_order_relaxed); }

  /// Formats and writes one line; the caller has already tested `Enabled(level)`.
  void Write(uint32_t level, const Caller& caller, std::string_view message);

 private:
  std::atomic<uint32_t> level_;
  std::atomic<bool> report_caller_{false};
  // Guards output_, formatter_ and buffer_, and serialises every formatted write.
  std::mutex mu_;
  std::unique_ptr<Output> output_;
  std::unique_ptr<Formatter> formatter_;
  std::string buffer_;
};

/// The process-wide logger: created on first use, never destroyed.
/// Starts on standard error, key=value form with timestamps, caller reporting off, level info.
Logger& Default();

/// Writes to standard error (descriptor 2).
class StderrOutput final : public Output {
 public:
  Status Write(std::string_view bytes) override;
};

/// The key=value text form: `level=info msg="..."`, colour form when standard error is a
/// terminal (tested once, at the first line).
class TextFormatter final : public Formatter {
 public:
  /// `terminalFd` is the descriptor whose terminal test picks the colour form.
  explicit TextFormatter(bool timestamps, int terminalFd = 2)
      : timestamps_(timestamps), terminalFd_(terminalFd) {}
  Status Format(const Entry& entry, std::string& out) override;

 private:
  bool timestamps_;
  int terminalFd_;
  int colour_ = -1;  // -1 untested, 0 plain, 1 colour
};

/// Appends `value` as the key=value form writes it: bare when every byte is [A-Za-z0-9-._/@^+]
/// (or empty), else double-quoted with escapes.
void AppendQuoted(std::string& out, std::string_view value);

/// Appends `t` in the local zone as RFC 3339: date, 'T', clock time, then (when `nanos` and the
/// fraction is not zero) a point and up to nine digits without trailing zeros, then 'Z' for a zero
/// offset or +hh:mm / -hh:mm.
void AppendRfc3339(std::string& out, std::chrono::system_clock::time_point t, bool nanos);

namespace detail {
template <typename... Args>
void Log(uint32_t level, const Caller& caller, fmt::format_string<Args...> f, Args&&... args) {
  fmt::memory_buffer buf;
  fmt::format_to(std::back_inserter(buf), f, std::forward<Args>(args)...);
  Default().Write(level, caller, std::string_view(buf.data(), buf.size()));
}

template <typename T>
inline constexpr bool kIsText = std::is_convertible_v<const T&, std::string_view>;

template <typename T>
void AppendValue(fmt::memory_buffer& buf, const T& value) {
  if constexpr (std::is_same_v<T, Error>) {
    buf.append(value.message());
  } else if constexpr (kIsText<T>) {
    std::string_view text = value;
    buf.append(text);
  } else {
    fmt::format_to(std::back_inserter(buf), "{}", value);
  }
}

// A space goes between two adjacent values only when neither of them is a text.
template <typename... Args>
void LogValues(uint32_t level, const Caller& caller, const Args&... args) {
  fmt::memory_buffer buf;
  bool prevText = true;
  (
      [&] {
        constexpr bool text = kIsText<Args>;
        if (!prevText && !text) buf.push_back(' ');
        AppendValue(buf, args);
        prevText = text;
      }(),
      ...);
  Default().Write(level, caller, std::string_view(buf.data(), buf.size()));
}
}  // namespace detail

}  // namespace sg::log

/// Logs at `level` with a {fmt} format. Nothing is built when the level suppresses the line.
#define SG_LOG(level, ...)                                                                         \
  do {                                                                                             \
    if (::sg::log::Default().Enabled(level)) {                                                     \
      ::sg::log::detail::Log(level, ::sg::log::Caller{__FILE__, __LINE__, __func__}, __VA_ARGS__); \
    }                                                                                              \
  } while (0)

/// Logs at `level` the default texts of the values, joined with one space between two adjacent
/// values only when neither of them is a text: SG_LOG_VALUES(kInfo, "took ", 3, 4) gives "took 3
/// 4".
#define SG_LOG_VALUES(level, ...)                                                          \
  do {                                                                                     \
    if (::sg::log::Default().Enabled(level)) {                                             \
      ::sg::log::detail::LogValues(level, ::sg::log::Caller{__FILE__, __LINE__, __func__}, \
                                   __VA_ARGS__);                                           \
    }                                                                                      \
  } while (0)

#define LOG_ERROR(...) SG_LOG(::sg::log::kError, __VA_ARGS__)
#define LOG_WARN(...) SG_LOG(::sg::log::kWarning, __VA_ARGS__)
#define LOG_INFO(...) SG_LOG(::sg::log::kInfo, __VA_ARGS__)
#define LOG_DEBUG(...) SG_LOG(::sg::log::kDebug, __VA_ARGS__)
