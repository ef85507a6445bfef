#include "metrics/ntp.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "exporter/daemon.h"
#include "metrics/families.h"
#include "metrics/name_labels.h"
#include "metrics/peer_columns.h"
#include "metrics/sys_query.h"
#include "metrics/tool_run.h"

namespace sg::metrics {
namespace {

// Whole seconds plus the remaining nanoseconds, so long scrapes keep their fraction exactly.
double Seconds(duration::Duration d) {
  int64_t ns = d.count();
  return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

const prom::SharedLabelValues& NoLabels() {
  static const auto kNone = std::make_shared<const std::vector<std::string>>();
  return kNone;
}

class ProcessRunner final : public CommandRunner {
 public:
  process::Outcome Run(const std::string& program, const std::vector<std::string>& args,
                       duration::Duration timeout) override {
    return process::Run(program, args, std::chrono::steady_clock::now() + timeout);
  }
};

}  // namespace

std::unique_ptr<CommandRunner> NewProcessRunner() { return std::make_unique<ProcessRunner>(); }

bool NoAnswerFromDaemon(std::string_view output) {
  // NTPsec's texts for a refused or unanswered query, and the classic tool's.
  constexpr std::string_view kExact[] = {
      "***Socket error; probably ntpd is not running",
      "***Request timed out",
  };
  constexpr std::string_view kEndings[] = {
      ": timed out, nothing received",
      "read: Connection refused",
  };
  while (!output.empty()) {
    size_t lf = output.find('\n');
    std::string_view line = output.substr(0, lf);
    output = lf == std::string_view::npos ? std::string_view() : output.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    for (auto text : kExact) {
      if (line == text) return true;
    }
    for (auto end : kEndings) {
      if (line.ends_with(end)) return true;
    }
  }
  return false;
}

NtpCollector::NtpCollector(const NtpCollectorConfig& config, std::unique_ptr<CommandRunner> runner,
                           Clock& clock)
    : logger(config.Logger),
      timeout(config.Timeout),
      retryInterval(config.RetryInterval),
      maxRetries(config.MaxRetries),
      ntpCommand(config.NtpCommand),
      ntpArgs(config.NtpArgs),
      runner_(std::move(runner)),
      clock_(clock),
      extendedMetrics_(config.ExtendedMetrics),
      chrony_(config.Chrony),
      chronyCommand_(config.ChronyCommand),
      peerTableFamilies_(PeerTableRows()),
      scrapeFamilies_(ScrapeRows()),
      chronyOnlyFamilies_(ChronySysRows(), HelpFor::kChrony),
      lastScrapeData(std::make_shared<const PeerTable>()),
      chronyArgs_(config.ChronyAddressArgs) {
  chronyArgs_.insert(chronyArgs_.end(), ChronyCommands().begin(), ChronyCommands().end());
  wallClock_ = [&clock] { return clock.Now(); };
}

Result<PeerTable> NtpCollector::parseNtpqOutput(std::string_view text) {
  return metrics::parseNtpqOutput(text, *logger, wallClock_);
}

void NtpCollector::Configure(const exporter::Config& config) {
  extendedMetrics_.store(config.ExtendedMetrics, std::memory_order_relaxed);
  // The address was checked when the daemon was settled; one that does not read leaves
  // chronyc's default.
  auto address = exporter::ChronyAddressArgs(config.ChronyAddress);
  std::vector<std::string> args =
      address.ok() ? std::move(address).value() : std::vector<std::string>{};
  args.insert(args.end(), ChronyCommands().begin(), ChronyCommands().end());
  {
    std::lock_guard<std::mutex> lock(mu_);
    chronyArgs_ = std::move(args);
  }
  chrony_.store(config.Daemon == exporter::kDaemonChrony, std::memory_order_relaxed);
}

Result<chrony::Report> NtpCollector::runChronyAttempt() {
  std::vector<std::string> args;
  {
    std::lock_guard<std::mutex> lock(mu_);
    args = chronyArgs_;
  }
  process::Outcome out = runner_->Run(chronyCommand_, args, timeout);
  if (Status err = RunFailure(out, timeout, "chronyc")) return *err;
  Result<chrony::Report> report = chrony::ReadReport(out.output);
  if (!report.ok()) {
    return report.error().Wrap("chronyc gave no readable sources table: ");
  }
  for (const Error& rejected : report->rejected) {
    logger->Print("Invalid line format: " + rejected.message());
  }
  return report;
}

void NtpCollector::collectChrony(prom::MetricQueue& queue) {
  const auto startWall = clock_.Now();
  const auto start = clock_.Monotonic();

  int64_t failures = 0;
  Result<chrony::Report> attempt = chrony::Report{};
  while (failures < maxRetries) {
    attempt = runChronyAttempt();
    if (attempt.ok()) break;
    ++failures;
    logger->Print(fmt::format("Scrape attempt {} failed: {}", failures, attempt.error().message()));
    clock_.Sleep(retryInterval);
  }

  prom::MetricBatch batch;
  if (!attempt.ok()) {
    logger->Print(fmt::format("Failed to scrape NTP metrics after {} retries: {}", failures,
                              attempt.error().message()));
    {
      std::lock_guard<std::mutex> lock(mu_);
      lastScrapeError = attempt.error();
    }
    chronyOnlyFamilies_.Send(batch, ChronySysValues{}, NoLabels());
    chronySysFamilies_.Send(batch, nullptr);
    queue.SendBatch(std::move(batch));
    sendScrapeGauges(queue, false, failures, start, nullptr);
    return;
  }

  const chrony::Report& report = *attempt;
  // Sorted by name already, as the gather sorts each family.
  const std::vector<PeerValues> peers = ChronyPeerValues(report);
  // Each source's samples share its key, and ntp_peer_info has a label set of its own; a few
  // dozen more for the system's samples, which a thousand sources would otherwise grow twice.
  constexpr size_t kSystemSamples = 32;
  batch.Reserve(peers.size() * chronyPeerFamilies_.size() + kSystemSamples,
                peers.size() * 2 + kSystemSamples);
  chronyPeerFamilies_.Send(batch, peers);
  if (report.tracking) {
    const SysValues sys = ChronyTrackingValues(*report.tracking);
    chronySysFamilies_.Send(batch, &sys);
    chronyOnlyFamilies_.Send(batch, ChronyExtraValues(*report.tracking), NoLabels());
  } else {
    logger->Print(fmt::format("Failed to read chrony tracking: {}",
                              report.trackingError ? report.trackingError->message() : ""));
    chronySysFamilies_.Send(batch, nullptr);
    chronyOnlyFamilies_.Send(batch, ChronySysValues{}, NoLabels());
  }
  queue.SendBatch(std::move(batch));
  sendScrapeGauges(queue, true, failures, start, nullptr);

  std::lock_guard<std::mutex> lock(mu_);
  lastSuccessfulScrape = startWall;
  lastScrapeDuration = clock_.Monotonic() - start;
  lastScrapeData = std::make_shared<const PeerTable>();
}

Result<PeerTable> NtpCollector::runNtpqWithTimeout() { return runAttempt(nullptr); }

Result<PeerTable> NtpCollector::runAttempt(std::string* output) {
  process::Outcome out = runner_->Run(ntpCommand, ntpArgs, timeout);
  if (Status err = RunFailure(out, timeout)) return *err;
  Result<PeerTable> table = parseNtpqOutput(out.output);
  // The tool reports an unreachable daemon with exit status 0; that is no empty peer list. Its
  // texts count only when no line was a peer, though: a real table with one such line next to
  // it (one of several hosts asked did not answer) is still the table.
  if (table.ok() && table->empty() && NoAnswerFromDaemon(out.output)) {
    return Error(fmt::format("ntpq failed: no response from ntpd, output: {}", out.output));
  }
  if (output != nullptr) *output = std::move(out.output);
  return table;
}

void NtpCollector::sendExtended(prom::MetricBatch& batch, std::string_view output, SysQuery& sys) {
  // The table was read from this output already, so no line in it is too long.
  if (auto peers = ReadPeerColumns(output); peers.ok()) peerFamilies_.Send(batch, *peers);
  SysAnswer answer = sys.Wait();
  if (!answer.vars.ok()) {
    // One line: the counters of an answer that is not used are not reported on their own.
    logger->Print(
        fmt::format("Failed to query NTP system variables: {}", answer.vars.error().message()));
    sysFamilies_.Send(batch, nullptr, nullptr);
    return;
  }
  const SysValues values = ConvertSystemVariables(*answer.vars);
  const ServerCounters* counters = nullptr;
  if (answer.counters.ok()) {
    counters = &*answer.counters;
  } else {
    logger->Print(fmt::format("Failed to read NTP server counters from ntpq -c sysstats: {}",
                              answer.counters.error().message()));
  }
  sysFamilies_.Send(batch, &values, counters);
}

void NtpCollector::sendScrapeGauges(prom::MetricQueue& queue, bool success, int64_t retries,
                                    std::chrono::steady_clock::time_point start, const char* tool) {
  static const auto kNoLabels = std::make_shared<const std::vector<std::string>>();
  ScrapeValues values;
  values.success = success;
  values.retries = static_cast<double>(retries);
  values.durationSeconds = Seconds(clock_.Monotonic() - start);
  // The tool's name is fixed; the family only tells that a scrape succeeded.
  if (success && tool != nullptr) values.buildInfoVersion = tool;
  scrapeFamilies_.Send(queue, values, kNoLabels);
}

void NtpCollector::Collect(prom::MetricQueue& queue) {
  if (chrony_.load(std::memory_order_relaxed)) {
    collectChrony(queue);
    return;
  }
  const auto startWall = clock_.Now();
  const auto start = clock_.Monotonic();

  // The daemon's own variables are asked for beside the first attempt, so that the scrape takes
  // about as long as one run of the tool; the query is joined before Collect returns.
  std::optional<SysQuery> sys;
  if (extendedMetrics_.load(std::memory_order_relaxed)) sys.emplace(*runner_, ntpCommand, timeout);
  std::string output;

  int64_t failures = 0;
  bool succeeded = true;  // no attempt at all (maxRetries 0) counts as an empty success
  Result<PeerTable> attempt = PeerTable{};
  while (failures < maxRetries) {
    attempt = runAttempt(sys ? &output : nullptr);
    if (attempt.ok()) {
      succeeded = true;
      break;
    }
    succeeded = false;
    ++failures;
    logger->Print(fmt::format("Scrape attempt {} failed: {}", failures, attempt.error().message()));
    clock_.Sleep(retryInterval);
  }

  if (!succeeded) {
    logger->Print(fmt::format("Failed to scrape NTP metrics after {} retries: {}", failures,
                              attempt.error().message()));
    {
      std::lock_guard<std::mutex> lock(mu_);
      lastScrapeError = attempt.error();
    }
    if (sys) {
      // Without a peer table the daemon's answer is not trusted either.
      prom::MetricBatch batch;
      sysFamilies_.Send(batch, nullptr, nullptr);
      queue.SendBatch(std::move(batch));
    }
    sendScrapeGauges(queue, false, failures, start, "ntpq");
    return;
  }

  auto table = std::make_shared<const PeerTable>(std::move(attempt).value());
  // The table is in the byte order of the names, the order in which the gather sorts each
  // family, so that it finds them sorted already. One batch for all peers: the gather then
  // takes one lock and one reference per peer and per family rather than per sample.
  const NameLabels names(
      *table, [](const PeerTable::value_type& peer) -> const std::string& { return peer.first; });
  prom::MetricBatch batch;
  // With the extended families, each peer's name of those families and its ntp_peer_info set,
  // and a few dozen for the daemon's own: a thousand peers would otherwise grow it twice.
  constexpr size_t kSystemSamples = 48;
  const size_t perPeer = peerTableFamilies_.size() + (sys ? peerFamilies_.size() : 0);
  batch.Reserve(table->size() * perPeer + (sys ? kSystemSamples : 0),
                table->size() * (sys ? 3 : 1) + (sys ? kSystemSamples : 0));
  size_t i = 0;
  for (const auto& peer : *table) peerTableFamilies_.Send(batch, peer.second, names[i++]);
  if (sys) sendExtended(batch, output, *sys);
  if (!batch.empty()) queue.SendBatch(std::move(batch));
  sendScrapeGauges(queue, true, failures, start, "ntpq");

  std::lock_guard<std::mutex> lock(mu_);
  lastSuccessfulScrape = startWall;
  lastScrapeDuration = clock_.Monotonic() - start;
  lastScrapeData = std::move(table);
}

Status NtpCollector::GetLastScrapeError() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lastScrapeError;
}

std::chrono::system_clock::time_point NtpCollector::GetLastSuccessfulScrape() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lastSuccessfulScrape;
}

duration::Duration NtpCollector::GetLastScrapeDuration() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lastScrapeDuration;
}

std::shared_ptr<const PeerTable> NtpCollector::GetLastScrapeData() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lastScrapeData;
}

std::unique_ptr<NtpCollector> NewNtpCollector() { return NewNtpCollector(NtpCollectorConfig{}); }

std::unique_ptr<NtpCollector> NewNtpCollector(const NtpCollectorConfig& config) {
  return std::make_unique<NtpCollector>(config, NewProcessRunner(), SystemClock());
}

void RegisterNtpCollector(exporter::Registry& registry) {
  // Never destroyed, like the registry: a scrape that outlives the stop deadline may still be
  // collecting while the process exits.
  registry.Register(NewNtpCollector().release());
}

}  // namespace sg::metrics
