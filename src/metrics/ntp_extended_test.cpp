#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "exporter/registry.h"
#include "metrics/ntp.h"
#include "metrics/ntp_testing.h"
#include "prom/exposition.h"
#include "prom/registry.h"

namespace sg::metrics {
namespace {

using namespace std::chrono_literals;

// Answers by argument list; the fake clock advances by `cost` per run.
class ScriptedRunner final : public CommandRunner {
 public:
  explicit ScriptedRunner(std::chrono::steady_clock::duration* monotonic) : monotonic_(monotonic) {}

  process::Outcome Run(const std::string&, const std::vector<std::string>& args,
                       duration::Duration) override {
    std::string key;
    for (const auto& a : args) key += (key.empty() ? "" : " ") + a;
    std::lock_guard<std::mutex> lock(mu_);
    *monotonic_ += cost;
    calls.push_back(key);
    return outcomes[key];
  }

  std::map<std::string, process::Outcome> outcomes;
  std::vector<std::string> calls;
  duration::Duration cost = 250ms;

 private:
  std::mutex mu_;
  std::chrono::steady_clock::duration* monotonic_;
};

class FixedClock final : public Clock {
 public:
  explicit FixedClock(std::chrono::steady_clock::duration* monotonic) : monotonic_(monotonic) {}
  std::chrono::system_clock::time_point Now() override {
    return std::chrono::system_clock::time_point(1'700'000'000s);
  }
  std::chrono::steady_clock::time_point Monotonic() override {
    return std::chrono::steady_clock::time_point(*monotonic_);
  }
  void Sleep(duration::Duration d) override { *monotonic_ += d; }

 private:
  std::chrono::steady_clock::duration* monotonic_;
};

process::Outcome Printed(std::string output) { return {std::move(output), false, std::nullopt}; }

// Eight peers in every state the tally column knows, with the value forms both ntpq versions
// print, and lines the table reader skips or rejects.
const char* kPeers =
    "     remote           refid      st t when poll reach   delay   offset   jitter\n"
    "===============================================================================\n"
    "*192.0.2.1      .GPS.            1 u   12   64  377   0.5120  -0.0340   0.0210\n"
    "+192.0.2.2      192.0.2.99       2 u  68m 1024  376  12.2500   1.5000   0.7500\n"
    "-192.0.2.3      192.0.2.99       2 u   2h   1d    1   9.0000  -3.2500   2.0000\n"
    "x192.0.2.4      .PPS.            1 u    -   64    0   0.0000   0.0000   0.0000\n"
    "#192.0.2.5      .INIT.          16 u    -   64    0   0.0000   0.0000   0.0000\n"
    ".pool.example   .POOL.          16 p    -  256    0   -        -        -\n"
    "oPPS(0)         .PPS.            0 l    3   16  377   0.0000   0.0010   0.0020\n"
    " LOCAL(0)       .LOCL.          10 l   45   64  177   0.0000   0.0000   0.0000\n"
    "short.line with too few fields\n"
    "no dot here at all 1 2 3 4 5 6 7 8 9\n";

class ExtendedScrapeTest : public ::testing::Test {
 protected:
  NtpCollector& Make(NtpCollectorConfig config = {}) {
    config.Logger = log_.shared();
    auto runner = std::make_unique<ScriptedRunner>(&monotonic_);
    runner_ = runner.get();
    collector_ = std::make_unique<NtpCollector>(config, std::move(runner),
                                                std::make_unique<FixedClock>(&monotonic_));
    registry_.Register(collector_.get());
    return *collector_;
  }

  // The text exposition of one gather.
  std::string Exposition() {
    prom::Registry reg;
    EXPECT_FALSE(reg.Register(&registry_));
    prom::Gathered g = reg.Gather();
    std::string out;
    for (const Error& e : g.errors) out += "error: " + e.message() + "\n";
    for (const prom::Family& f : g.families) prom::AppendText(out, f);
    return out;
  }

  std::chrono::steady_clock::duration monotonic_{1000h};
  testing::CapturedLog log_;
  ScriptedRunner* runner_ = nullptr;
  std::unique_ptr<NtpCollector> collector_;
  exporter::Registry registry_;
};

// The golden file was written by the collector as it was before the extended families existed.
TEST_F(ExtendedScrapeTest, SwitchOffLeavesTheExpositionAsItWas) {
  Make();
  runner_->outcomes["-p"] = Printed(kPeers);
  const std::string got = Exposition();
  EXPECT_EQ(got, testing::ReadTestdata("exposition_off.txt"));
}

}  // namespace
}  // namespace sg::metrics
