/*
 * Checks SignalName against a table: shell words for standard POSIX signals, and the "signal N"
 * form for a real-time signal, for zero and for a negative number.
 */
#include "base/signal_name.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace sg {
namespace {

TEST(SignalName, ShellWordsForStandardSignalsNumbersForTheRest) {
  struct Case {
    int sig;
    std::string name;
  } cases[] = {
      {SIGHUP, "hangup"},
      {SIGINT, "interrupt"},
      {SIGTERM, "terminated"},
      {SIGKILL, "killed"},
      {SIGSEGV, "segmentation fault"},
      {SIGABRT, "aborted"},
      {SIGSTOP, "stopped (signal)"},
      {SIGXCPU, "CPU time limit exceeded"},
      {SIGSYS, "bad system call"},
      {SIGRTMIN, "signal " + std::to_string(SIGRTMIN)},
      {0, "signal 0"},
      {-3, "signal -3"},
  };
  // Streaming c.sig after the check names the failing case by its number.
  for (const auto& c : cases) EXPECT_EQ(SignalName(c.sig), c.name) << c.sig;
}

}  // namespace
}  // namespace sg
