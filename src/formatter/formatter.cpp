#include "formatter/formatter.h"

#include <ctime>
#include <variant>

#include "base/ascii.h"

namespace sg::formatter {
namespace {

void ReplaceFirst(std::string& line, std::string_view mark, std::string_view text) {
  size_t at = line.find(mark);
  if (at != std::string::npos) line.replace(at, mark.size(), text);
}

std::string FormatTime(std::chrono::system_clock::time_point t, const std::string& layout) {
  std::string out;
  if (layout.empty()) {
    log::AppendRfc3339(out, t, true);
    return out;
  }
  time_t tt = std::chrono::system_clock::to_time_t(t);
  struct tm tm;
  localtime_r(&tt, &tm);
  char buf[256];
  size_t n = std::strftime(buf, sizeof buf, layout.c_str(), &tm);
  out.assign(buf, n);
  return out;
}

// Date, clock time with the fraction's trailing zeros dropped, numeric offset and zone name:
// "2024-05-06 07:08:09.5 +0800 CST".
std::string TimeFieldText(std::chrono::system_clock::time_point t) {
  std::string rfc;
  log::AppendRfc3339(rfc, t, true);
  // The RFC 3339 text already holds date, clock and fraction; only the zone is written anew.
  size_t zoneAt = rfc.find_first_of("Z+-", 19);
  std::string out = rfc.substr(0, zoneAt);
  out[10] = ' ';
  time_t tt = std::chrono::system_clock::to_time_t(t);
  struct tm tm;
  localtime_r(&tt, &tm);
  char zone[64];
  std::strftime(zone, sizeof zone, " %z %Z", &tm);
  out += zone;
  return out;
}

// The kinds of field value that are printed; any other kind is skipped.
std::optional<std::string> FieldText(const log::FieldValue& value) {
  if (auto* s = std::get_if<std::string>(&value)) return *s;
  if (auto* t = std::get_if<std::chrono::system_clock::time_point>(&value))
    return TimeFieldText(*t);
  if (auto* b = std::get_if<bool>(&value)) return std::string(*b ? "true" : "false");
  if (auto* i = std::get_if<int64_t>(&value)) return std::to_string(*i);
  return std::nullopt;
}

}  // namespace

Status Formatter::Format(const log::Entry& entry, std::string& out) {
  bool withCaller = entry.logger != nullptr && entry.logger->ReportCaller() && entry.caller;
  // Every line of the log file takes this road: with the default template and no fields, each
  // mark's first occurrence lies in the template ahead of the message, so the line can be built
  // in one pass. A '%' in the file path could make a mark of its own, so that takes the long way.
  if (LogFormat.empty() && TimestampFormat.empty() && entry.fields.empty() &&
      (!withCaller || entry.caller->file.find('%') == std::string_view::npos)) {
    out.push_back('[');
    std::string_view level = log::LevelName(entry.level);
    size_t at = out.size();
    out += level;
    for (size_t i = at; i < out.size(); ++i) out[i] = ToUpper(out[i]);
    out.append("] ", 2);
    log::AppendRfc3339(out, entry.time, true);
    out.append("  ", 2);
    if (withCaller) {
      out.push_back('[');
      out += entry.caller->file;
      out.push_back(':');
      fmt::format_int line(entry.caller->line);
      out.append(line.data(), line.size());
      out.push_back(']');
    }
    out.append(":  ", 3);
    out += entry.message;
    out.push_back('\n');
    return std::nullopt;
  }
  std::string line(LogFormat.empty() ? kDefaultLogFormat : std::string_view(LogFormat));
  ReplaceFirst(line, "%time%", FormatTime(entry.time, TimestampFormat));
  ReplaceFirst(line, "%message%", entry.message);
  std::string level(log::LevelName(entry.level));
  for (char& c : level) c = ToUpper(c);
  ReplaceFirst(line, "%levelname%", level);
  if (withCaller) {
    ReplaceFirst(line, "%lineno%", std::to_string(entry.caller->line));
    ReplaceFirst(line, "%filename%", entry.caller->file);
  } else {
    ReplaceFirst(line, "[%filename%:%lineno%]", "");
  }
  for (const auto& [key, value] : entry.fields) {
    std::optional<std::string> text = FieldText(value);
    if (!text) continue;
    ReplaceFirst(line, "%extends%", key + "=" + *text + " %extends%");
  }
  ReplaceFirst(line, "%extends%", "");
  out += line;
  return std::nullopt;
}

}  // namespace sg::formatter
