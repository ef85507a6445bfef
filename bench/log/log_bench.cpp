// Lines through the process-wide logger into the rotating file, against the floor of handing the
// same bytes to write(2), and the cost of a line that the level suppresses.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "formatter/formatter.h"
#include "log/log.h"
#include "logger/filerotator.h"
#include "logger/logger.h"

namespace {

// 10,000,000 bytes is both the rotator's size limit and the point where the plain file is
// truncated, so both files stay within the same bound.
constexpr int64_t kMaxSize = 10'000'000;

std::string& Dir() {
  // The directory is made by mkdtemp on first use, shared by every benchmark and removed at the
  // end of main. The string is heap-allocated and never freed.
  static std::string& dir = *new std::string([] {
    char tmpl[] = "/tmp/sg-log-bench-XXXXXX";
    return std::string(::mkdtemp(tmpl));
  }());
  return dir;
}

void ToFile() {
  // The process-wide logger is reinitialised at info level over a rotating file, with a 168-hour
  // (one-week) duration.
  sg::logger::Init(
      sg::logger::NewFileRotator(Dir() + "/exporter.log", kMaxSize, std::chrono::hours(168)),
      "info");
}

void BM_SuppressedLine(benchmark::State& state) {
  // With no output and level info, every LOG_DEBUG is below the threshold, so this times only the
  // cost of skipping a line.
  sg::logger::Init(nullptr, "info");
  int64_t i = 0;
  for (auto _ : state) {
    LOG_DEBUG("collected {} peers in {}", i, "3ms");
    benchmark::DoNotOptimize(++i);
  }
}
BENCHMARK(BM_SuppressedLine);

void BM_WrittenLine(benchmark::State& state) {
  ToFile();
  int64_t i = 0;
  for (auto _ : state) {
    LOG_INFO("collected {} peers in {}", i++, "3ms");
  }
  state.SetItemsProcessed(state.iterations());
}
// The benchmark runs with one and then two threads. Real time is used so that two threads sharing
// the logger are timed by the wall clock.
BENCHMARK(BM_WrittenLine)->Threads(1)->Threads(2)->UseRealTime();

// One line as the logger writes it, caller and all.
std::string SampleLine() {
  // Caller reporting is on, so the line carries file, line and function, as the logger would write
  // it. BM_RotatorWrite and BM_PlainWrite write these same bytes.
  sg::log::Logger formatLogger;
  formatLogger.SetReportCaller(true);
  sg::log::Entry e;
  e.time = std::chrono::system_clock::now();
  e.message = "collected 123456 peers in 3ms";
  e.caller = sg::log::Caller{__FILE__, __LINE__, __func__};
  e.logger = &formatLogger;
  std::string line;
  sg::formatter::Formatter().Format(e, line);
  return line;
}

// The rotating file alone, without the logger's formatting and lock.
void BM_RotatorWrite(benchmark::State& state) {
  std::string line = SampleLine();
  auto rotator =
      sg::logger::NewFileRotator(Dir() + "/rotator.log", kMaxSize, std::chrono::hours(168));
  for (auto _ : state) {
    if (rotator->Write(line).error) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RotatorWrite)->UseRealTime();

void BM_PlainWrite(benchmark::State& state) {
  std::string line = SampleLine();
  std::string path = Dir() + "/plain.log";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  int64_t size = 0;
  for (auto _ : state) {
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      state.SkipWithError("write failed");
      break;
    }
    size += static_cast<int64_t>(line.size());
    if (size > kMaxSize) {  // keep the file as small as the rotating one
      // Truncating and rewinding are left out of the timing, so only the write calls are measured.
      state.PauseTiming();
      ::ftruncate(fd, 0);
      ::lseek(fd, 0, SEEK_SET);
      size = 0;
      state.ResumeTiming();
    }
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
  state.counters["line_bytes"] = static_cast<double>(line.size());
}
BENCHMARK(BM_PlainWrite)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Before the temporary directory is removed, the default log is set up again with output to
  // standard error.
  sg::logger::InitDefaultLog();
  sg::log::Default().SetOutput(std::make_unique<sg::log::StderrOutput>());
  std::filesystem::remove_all(Dir());
  return 0;
}
