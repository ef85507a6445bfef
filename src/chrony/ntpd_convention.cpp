#include "chrony/ntpd_convention.h"

namespace sg::chrony {

// 0 - x rather than -x: a zero stays +0, which the exposition writes "0", not "-0".
double NtpdOffset(double chronyOffset) { return 0.0 - chronyOffset; }

double NtpdFrequencyRatio(double chronyFrequencyPpm) { return (0.0 - chronyFrequencyPpm) / 1e6; }

char NtpdType(Mode mode) {
  switch (mode) {
    case Mode::kServer:
      return 'u';
    case Mode::kPeer:
      return 's';
    case Mode::kRefclock:
      return 'l';
  }
  return '?';  // not reached: every Mode comes from ReadSource
}

int NtpdSelection(State state) {
  switch (state) {
    case State::kSelected:
      return 6;
    case State::kCombined:
      return 4;
    case State::kNotCombined:
      return 3;
    case State::kFalseticker:
      return 1;
    case State::kJittery:
    case State::kUnusable:
      return 0;
  }
  return 0;
}

int NtpdLeap(Leap leap) {
  switch (leap) {
    case Leap::kNormal:
      return 0;
    case Leap::kInsertSecond:
      return 1;
    case Leap::kDeleteSecond:
      return 2;
    case Leap::kNotSynchronised:
      return 3;
  }
  return 3;
}

}  // namespace sg::chrony
