/*
 * Checks that LogCapture gives the process-wide logger back its level, caller reporting, output
 * and formatter when a nested capture leaves its scope at the end, by an early return or by an
 * exception. It also checks that Reinstall resumes recording after the code under test swapped the
 * output and formatter, and that a line the output refuses is reported on standard error and not
 * recorded.
 */
#include "testing/log_capture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "testing/redirect.h"

namespace sg::testutil {
namespace {

using Line = LogCapture::Line;

// Each way a test body can leave a scope: the end, an early return (what a failed ASSERT does),
// and an exception.
TEST(LogCapture, PutsTheLoggerBackOnEveryWayOut) {
  struct Case {
    const char* name;
    void (*leave)();
  } cases[] = {
      {"end of scope", [] {}},
      {"early return",
       [] {
         LogCapture inner(log::kDebug);
         log::Default().SetReportCaller(true);
         LOG_DEBUG("inner");
         // The inner capture runs at debug level, so the debug line is recorded; returning here
         // leaves the scope as a failed ASSERT would.
         if (inner.lines().size() == 1) return;
         ADD_FAILURE() << "not captured";
       }},
      {"exception",
       [] {
         LogCapture inner(log::kDebug);
         log::Default().SetReportCaller(true);
         LOG_DEBUG("inner");
         throw std::runtime_error("thrown");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture outer(log::kInfo);
    try {
      c.leave();
    } catch (const std::runtime_error&) {
    }
    // The inner capture set debug and turned caller reporting on; its destructor must have put
    // back the info level and the off setting it found.
    EXPECT_EQ(log::Default().level(), log::kInfo);
    EXPECT_FALSE(log::Default().ReportCaller());
    LOG_DEBUG("suppressed again");
    LOG_INFO("outer");
    // Line equality includes caller, so an empty caller also shows that caller reporting is off
    // again; the debug line above must not appear.
    EXPECT_EQ(outer.lines(), (std::vector<Line>{{log::kInfo, "outer"}}));
  }
}

TEST(LogCapture, RestoresWhatTheCodeUnderTestReplaced) {
  LogCapture outer;
  {
    LogCapture inner(log::kTrace);
    log::Default().SetOutput(std::make_unique<log::StderrOutput>());
    log::Default().SetFormatter(std::make_unique<log::TextFormatter>(false));
    inner.Reinstall();
    LOG_INFO("inner");
    EXPECT_EQ(inner.texts(), std::vector<std::string>{"info: inner"});
    // This output is destroyed by the inner destructor, which puts back the outer capture's
    // recording output and formatter.
    log::Default().SetOutput(std::make_unique<log::StderrOutput>());
  }
  LOG_INFO("outer");
  EXPECT_EQ(outer.texts(), std::vector<std::string>{"info: outer"});
}

TEST(LogCapture, RefusedLinesAreNotTaken) {
  LogCapture capture;
  capture.FailWrites(Error("full"));
  Redirect err(2);
  LOG_INFO("lost");
  // The refused write is reported on descriptor 2, which Redirect captures.
  EXPECT_EQ(err.Text(), "Failed to write to log, full\n");
  EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
}  // namespace sg::testutil
