/*
 * Formats log entries and writes them through a process-wide logger. Logger::Write builds an
 * Entry, then under the logger's mutex has the formatter render it into a reused buffer and hands
 * that buffer to the output. SetOutput and SetFormatter swap these under the same lock.
 * TextFormatter writes either coloured columns for a terminal or key=value text, with times
 * rendered by AppendRfc3339 and values quoted only when they hold characters outside a small safe
 * set.
 */
#include "log/log.h"

#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <ctime>

#include "base/ascii.h"
#include "base/errno_text.h"
#include "base/fd_io.h"
#include "base/quote.h"
#include "base/utf8.h"

namespace sg::log {

std::string_view LevelName(uint32_t level) {
  static constexpr std::string_view kNames[] = {"panic", "fatal", "error", "warning",
                                                "info",  "debug", "trace"};
  // Any level above kTrace gets "unknown" instead of indexing past the table.
  return level <= kTrace ? kNames[level] : "unknown";
}

Logger::Logger()
    : level_(kInfo),
      output_(std::make_unique<StderrOutput>()),
      formatter_(std::make_unique<TextFormatter>(true)) {}

// The replaced object is destroyed after the lock is released, so that its destructor may log.
std::unique_ptr<Output> Logger::SetOutput(std::unique_ptr<Output> output) {
  std::lock_guard lock(mu_);
  output_.swap(output);
  return output;
}

std::unique_ptr<Formatter> Logger::SetFormatter(std::unique_ptr<Formatter> formatter) {
  std::lock_guard lock(mu_);
  formatter_.swap(formatter);
  return formatter;
}

void Logger::SetReportCaller(bool on) {
  std::lock_guard lock(mu_);
  // Stored under mu_ so that the change is ordered with Write, which reads the flag under the same
  // lock.
  report_caller_.store(on, std::memory_order_relaxed);
}

namespace {
// For the logger's own failures: there is nowhere left to report a failing standard error.
void WriteStderr(std::string_view text) { WriteAll(STDERR_FILENO, text); }
}  // namespace

void Logger::Write(uint32_t level, const Caller& caller, std::string_view message) {
  Entry entry;
  entry.time = std::chrono::system_clock::now();
  entry.level = level;
  entry.message = message;
  entry.logger = this;
  // The lock covers the shared buffer_ as well as the formatter and output, so concurrent lines
  // never interleave; the time is taken before waiting for it.
  std::lock_guard lock(mu_);
  if (report_caller_.load(std::memory_order_relaxed)) entry.caller = caller;
  buffer_.clear();
  // A formatter failure is reported on standard error and the entry is dropped without reaching
  // the output.
  if (Status st = formatter_->Format(entry, buffer_)) {
    WriteStderr(fmt::format("Failed to obtain reader, {}\n", st->message()));
    return;
  }
  if (Status st = output_->Write(buffer_)) {
    WriteStderr(fmt::format("Failed to write to log, {}\n", st->message()));
  }
}

void AppendRfc3339(std::string& out, std::chrono::system_clock::time_point t, bool nanos) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  // Splits into whole seconds and a non-negative fraction: for ns = -1, sec 0 and frac -1 become
  // sec -1 and frac 999999999.
  int64_t sec = ns / 1'000'000'000;
  int64_t frac = ns % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    --sec;
  }
  // Breaking a time into local fields costs more than the rest of a line's formatting, and
  // lines come many to a second; a zone's offset changes only on a second boundary. The zone
  // settings are part of the key so that a tzset() after a change of TZ is seen.
  struct LocalSecond {
    int64_t sec = INT64_MIN;
    long zoneOffset = 0;
    const char* zoneName = nullptr;
    // Exactly "YYYY-MM-DDTHH:MM:SS" with no terminator; zone below holds "Z" or "+hh:mm".
    char clock[19];
    char zone[6];
    size_t zoneSize = 0;
  };
  thread_local LocalSecond cache;
  if (cache.sec != sec || cache.zoneOffset != ::timezone || cache.zoneName != ::tzname[0]) {
    time_t tt = static_cast<time_t>(sec);
    struct tm tm;
    localtime_r(&tt, &tm);  // sets the zone globals on first use, so read them after
    char* clock = cache.clock;
    // Writes `width` digits from the right, keeping only the low digits of a wider value.
    auto put = [clock](int at, int value, int width) {
      for (int i = at + width - 1; i >= at; --i, value /= 10) {
        clock[i] = static_cast<char>('0' + value % 10);
      }
    };
    put(0, tm.tm_year + 1900, 4);
    clock[4] = '-';
    put(5, tm.tm_mon + 1, 2);
    clock[7] = '-';
    put(8, tm.tm_mday, 2);
    clock[10] = 'T';
    put(11, tm.tm_hour, 2);
    clock[13] = ':';
    put(14, tm.tm_min, 2);
    clock[16] = ':';
    put(17, tm.tm_sec, 2);
    long off = tm.tm_gmtoff;
    // An offset of -19800 seconds gives '-', hours 5 and minutes 30, so "-05:30"; zero gives "Z".
    if (off == 0) {
      cache.zone[0] = 'Z';
      cache.zoneSize = 1;
    } else {
      cache.zone[0] = off < 0 ? '-' : '+';
      if (off < 0) off = -off;
      long hours = off / 3600 % 100, minutes = off / 60 % 60;
      cache.zone[1] = static_cast<char>('0' + hours / 10);
      cache.zone[2] = static_cast<char>('0' + hours % 10);
      cache.zone[3] = ':';
      cache.zone[4] = static_cast<char>('0' + minutes / 10);
      cache.zone[5] = static_cast<char>('0' + minutes % 10);
      cache.zoneSize = 6;
    }
    cache.sec = sec;
    cache.zoneOffset = ::timezone;
    cache.zoneName = ::tzname[0];
  }
  out.append(cache.clock, sizeof cache.clock);
  // Whole seconds get no fraction; trailing zeros are dropped, so frac 120000000 leaves 12 with n
  // = 2 and appends ".12".
  if (nanos && frac != 0) {
    char digits[10];
    int n = 9;
    while (frac % 10 == 0) {
      frac /= 10;
      --n;
    }
    for (int i = n - 1; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + frac % 10);
      frac /= 10;
    }
    out.push_back('.');
    out.append(digits, static_cast<size_t>(n));
  }
  out.append(cache.zone, cache.zoneSize);
}

Logger& Default() {
  // Never deleted, so the logger stays usable while other statics are being destroyed.
  static Logger& logger = *new Logger();
  return logger;
}

Status StderrOutput::Write(std::string_view bytes) {
  if (const int err = WriteAll(STDERR_FILENO, bytes).error) {
    return Error("write /dev/stderr: " + ErrnoText(err));
  }
  return std::nullopt;
}

namespace {
bool NeedsQuoting(std::string_view v) {
  for (unsigned char c : v) {
    bool ok = IsAlpha(static_cast<char>(c)) || IsDigit(static_cast<char>(c)) || c == '-' ||
              c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
    if (!ok) return true;
  }
  return false;
}

// The message column of the colour form, in characters.
constexpr size_t kMessageWidth = 44;

// Characters of UTF-8 text: each well-formed sequence counts one, and so does each byte of a
// malformed one.
size_t CharacterCount(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++count)
    i += std::max<size_t>(1, utf8::SequenceLength(s.substr(i)));
  return count;
}

std::string FieldText(const FieldValue& v) {
  struct V {
    std::string operator()(std::monostate) const { return "<nil>"; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(std::chrono::system_clock::time_point t) const {
      std::string out;
      AppendRfc3339(out, t, true);
      return out;
    }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(int32_t i) const { return std::to_string(i); }
    std::string operator()(uint64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return fmt::format("{}", d); }
  };
  return std::visit(V{}, v);
}
}  // namespace

void AppendQuoted(std::string& out, std::string_view value) {
  if (NeedsQuoting(value)) {
    sg::AppendQuoted(out, value, {ControlEscapes::kAll, HighBytes::kVerbatim});
  } else {
    out.append(value);
  }
}

Status TextFormatter::Format(const Entry& entry, std::string& out) {
  // Decided on the first entry and kept: colour only when tcgetattr succeeds on terminalFd_, that
  // is when it is a terminal.
  if (colour_ < 0) {
    struct termios t;
    colour_ = ::tcgetattr(terminalFd_, &t) == 0 ? 1 : 0;
  }
  std::string_view level = LevelName(entry.level);
  if (colour_ == 1) {
    int colour = 36;
    // Levels up to kError are red, warning yellow, debug and trace white, and info or anything
    // past kTrace cyan.
    if (entry.level <= kError) {
      colour = 31;
    } else if (entry.level == kWarning) {
      colour = 33;
    } else if (entry.level >= kDebug && entry.level <= kTrace) {
      colour = 37;
    }
    std::string upper;
    // Four letters only: "warning" shows as WARN, "error" as ERRO.
    for (char c : level.substr(0, 4)) upper.push_back(ToUpper(c));
    std::string_view msg = entry.message;
    // One trailing newline is dropped so the fields stay on the message's line.
    if (!msg.empty() && msg.back() == '\n') msg.remove_suffix(1);
    out += fmt::format("\x1b[{}m{}\x1b[0m ", colour, upper);
    out += msg;
    // The pad counts characters; {fmt}'s own width would count a wide character twice.
    if (size_t n = CharacterCount(msg); n < kMessageWidth) out.append(kMessageWidth - n, ' ');
    for (const auto& [k, v] : entry.fields) {
      out += fmt::format(" \x1b[{}m{}\x1b[0m=", colour, k);
      AppendQuoted(out, FieldText(v));
    }
    out += " \n";
    return std::nullopt;
  }
  if (timestamps_) {
    out += "time=\"";
    AppendRfc3339(out, entry.time, false);
    out += "\" ";
  }
  out += "level=";
  out += level;
  // An empty message leaves out the msg key entirely.
  if (!entry.message.empty()) {
    out += " msg=";
    AppendQuoted(out, entry.message);
  }
  for (const auto& [k, v] : entry.fields) {
    out.push_back(' ');
    out += k;
    out.push_back('=');
    AppendQuoted(out, FieldText(v));
  }
  out.push_back('\n');
  return std::nullopt;
}

}  // namespace sg::log
