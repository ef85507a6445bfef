#pragma once

// Records what the process-wide logger is asked to write, and puts the logger back afterwards.

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "log/log.h"

namespace sg::testutil {

/// For its lifetime, takes the place of the process-wide logger's output and formatter and sets
/// its level; the destructor puts back the output, formatter, level and caller reporting found at
/// construction, whatever the test set in between, on every way out of the scope (a failed
/// ASSERT returns early, an exception unwinds). Whatever the logger holds at that moment is
/// destroyed then: declare the capture after any local that such an output borrows.
/// Thread safety: lines may be logged from any thread while the test reads them.
class LogCapture {
 public:
  /// One line that reached the output.
  struct Line {
    uint32_t level = log::kInfo;
    std::string message;
    /// "file:line" of the statement, when the logger reports callers; empty otherwise.
    std::string caller = {};
    bool operator==(const Line&) const = default;
  };

  explicit LogCapture(uint32_t level = log::kInfo)
      : state_(std::make_shared<State>()),
        level_(log::Default().level()),
        reportCaller_(log::Default().ReportCaller()) {
    output_ = log::Default().SetOutput(std::make_unique<Sink>(state_));
    formatter_ = log::Default().SetFormatter(std::make_unique<Recorder>(state_));
    log::Default().SetLevel(level);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture() {
    log::Default().SetLevel(level_);
    log::Default().SetReportCaller(reportCaller_);
    log::Default().SetFormatter(std::move(formatter_));
    log::Default().SetOutput(std::move(output_));
  }

  /// The lines taken so far, oldest first.
  std::vector<Line> lines() const {
    std::lock_guard lock(state_->mu);
    return state_->lines;
  }
  /// The same as "<level>: <message>" texts.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const Line& l : lines())
      out.push_back(fmt::format("{}: {}", log::LevelName(l.level), l.message));
    return out;
  }
  void clear() {
    std::lock_guard lock(state_->mu);
    state_->lines.clear();
  }
  /// From now on each line is refused with `error`, as an output that cannot write would.
  void FailWrites(Error error) {
    std::lock_guard lock(state_->mu);
    state_->failure = std::move(error);
  }
  /// Puts the recording output and formatter in place again, after the code under test replaced
  /// them; what it put there is destroyed. The state restored at the end stays the one found at
  /// construction.
  void Reinstall() {
    log::Default().SetOutput(std::make_unique<Sink>(state_));
    log::Default().SetFormatter(std::make_unique<Recorder>(state_));
  }

 private:
  // Shared with the output and formatter, which the logger owns and may destroy first.
  struct State {
    std::mutex mu;  // guards everything below
    std::vector<Line> lines;
    std::optional<Line> pending;  // formatted, not yet taken by the output
    Status failure;
  };

  class Recorder final : public log::Formatter {
   public:
    explicit Recorder(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Status Format(const log::Entry& e, std::string& out) override {
      Line line{e.level, std::string(e.message)};
      if (e.caller) {
        line.caller = fmt::format("{}:{}", e.caller->file, e.caller->line);
      }
      out.append(e.message);
      std::lock_guard lock(state_->mu);
      state_->pending = std::move(line);
      return std::nullopt;
    }

   private:
    std::shared_ptr<State> state_;
  };

  class Sink final : public log::Output {
   public:
    explicit Sink(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Status Write(std::string_view) override {
      std::lock_guard lock(state_->mu);
      std::optional<Line> line = std::exchange(state_->pending, std::nullopt);
      if (state_->failure) return state_->failure;
      if (line) state_->lines.push_back(std::move(*line));
      return std::nullopt;
    }

   private:
    std::shared_ptr<State> state_;
  };

  std::shared_ptr<State> state_;
  uint32_t level_;
  bool reportCaller_;
  std::unique_ptr<log::Output> output_;
  std::unique_ptr<log::Formatter> formatter_;
};

}  // namespace sg::testutil
