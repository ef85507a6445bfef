// Output of `ntpq -p`: the parser ends in a peer table or its one error, for a line too long,
// and never in a crash. Each peer comes from its own line holding a "." (so there are never more
// peers than such lines, and each line not taken is logged), and a well-formed peer line appended
// to any output is read back with exactly the values it shows, the rest of the table unchanged.

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "check.h"
#include "metrics/ntp_logger.h"
#include "metrics/ntp_parser.h"

namespace {

using sg::metrics::NtpStats;
using sg::metrics::PeerTable;

constexpr int64_t kNow = 1700000000;

std::chrono::system_clock::time_point Now() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(kNow));
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool Same(const NtpStats& a, const NtpStats& b) {
  return SameBits(a.DriftSeconds, b.DriftSeconds) && a.Stratum == b.Stratum &&
         SameBits(a.RTTSeconds, b.RTTSeconds) &&
         SameBits(a.ReferenceTimestamp, b.ReferenceTimestamp) &&
         SameBits(a.RootDelaySeconds, b.RootDelaySeconds) &&
         SameBits(a.RootDispersionSeconds, b.RootDispersionSeconds) &&
         SameBits(a.RootDistanceSeconds, b.RootDistanceSeconds) &&
         SameBits(a.PrecisionSeconds, b.PrecisionSeconds) && a.Leap == b.Leap &&
         a.Reachable == b.Reachable && a.Loopback == b.Loopback;
}

bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The log, in memory, emptied before each input.
struct Log {
  int fd = ::memfd_create("ntpq-log", 0);
  sg::metrics::LineLogger logger{fd};

  void Clear() { FUZZ_CHECK(::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0); }
  size_t Lines() const {
    std::string text(static_cast<size_t>(::lseek(fd, 0, SEEK_END)), '\0');
    FUZZ_CHECK(::pread(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()));
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Log& log = *new Log();
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // What the output holds, line by line: a line too long for the reader, lines with a ".".
  bool tooLong = false;
  size_t dotted = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) lf = text.size();
    const std::string_view line = text.substr(pos, lf - pos);
    tooLong |= line.size() >= sg::metrics::kMaxLineBytes;
    dotted += line.find('.') != std::string_view::npos;
    pos = lf + 1;
  }

  log.Clear();
  const auto table = sg::metrics::parseNtpqOutput(text, log.logger, Now);
  if (!table.ok()) {
    FUZZ_CHECK(tooLong);
    FUZZ_CHECK(table.error().message() ==
               "error scanning ntpq output: line reader: token too long");
    return 0;
  }
  FUZZ_CHECK(!tooLong);
  FUZZ_CHECK(table->size() + log.Lines() <= dotted);
  for (const auto& [name, stats] : *table) {
    FUZZ_CHECK(!name.empty());
    for (char c : name) {
      FUZZ_CHECK(!IsAsciiSpace(c));
    }
    FUZZ_CHECK(stats.Loopback == (name == "LOCAL(0)"));
    FUZZ_CHECK(SameBits(stats.PrecisionSeconds, stats.RootDispersionSeconds));
    FUZZ_CHECK(stats.Leap == 0 && SameBits(stats.RootDistanceSeconds, 0));
  }

  std::string more(text);
  if (!more.empty() && more.back() != '\n') more += '\n';
  more += "+fuzz.example.org  .PPS.  1 u  12  64  377  0.250  -1.5e-3  0.125\r\n";
  const auto extended = sg::metrics::parseNtpqOutput(more, log.logger, Now);
  FUZZ_CHECK(extended.ok());
  NtpStats want;
  want.Stratum = 1;
  want.Reachable = true;
  want.ReferenceTimestamp = 64;
  want.DriftSeconds = static_cast<double>(kNow) - 64;
  want.RTTSeconds = 0.25;
  want.RootDelaySeconds = -1.5e-3;
  want.RootDispersionSeconds = 0.125;
  want.PrecisionSeconds = 0.125;
  PeerTable expected = *table;
  expected.insert_or_assign("+fuzz.example.org", want);
  FUZZ_CHECK(extended->size() == expected.size());
  for (const auto& [name, stats] : expected) {
    const auto it = extended->find(name);
    FUZZ_CHECK(it != extended->end() && Same(it->second, stats));
  }
  return 0;
}
