#include "chrony/ntpd_convention.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sg::chrony {
namespace {

TEST(NtpdConvention, TypeOfEveryMode) {
  EXPECT_EQ(NtpdType(Mode::kServer), 'u');
  EXPECT_EQ(NtpdType(Mode::kPeer), 's');
  EXPECT_EQ(NtpdType(Mode::kRefclock), 'l');
}

TEST(NtpdConvention, SelectionOfEveryState) {
  const struct {
    State state;
    int code;
  } cases[] = {{State::kSelected, 6},    {State::kCombined, 4}, {State::kNotCombined, 3},
               {State::kFalseticker, 1}, {State::kJittery, 0},  {State::kUnusable, 0}};
  for (const auto& c : cases) EXPECT_EQ(NtpdSelection(c.state), c.code) << char(c.state);
}

TEST(NtpdConvention, LeapOfEveryStatus) {
  EXPECT_EQ(NtpdLeap(Leap::kNormal), 0);
  EXPECT_EQ(NtpdLeap(Leap::kInsertSecond), 1);
  EXPECT_EQ(NtpdLeap(Leap::kDeleteSecond), 2);
  EXPECT_EQ(NtpdLeap(Leap::kNotSynchronised), 3);
}

// Readings of a real chronyd following a server 0.5 s ahead of it and running 100 ppm fast, and
// a second server 0.2 s further ahead: chronyc printed LastOffset -0.505672514 at the first
// clock update ("local clock behind"), AdjustedOffset -0.195811093 for the second server, and
// Frequency -100.214 ("100.214 ppm slow"). ntpd, behind a peer that is ahead, reads a positive
// offset and corrects a slow clock with a positive frequency.
TEST(NtpdConvention, SignsOfAClockBehindAndSlowerThanItsServer) {
  EXPECT_EQ(NtpdOffset(-0.505672514), 0.505672514);
  EXPECT_EQ(NtpdOffset(-0.195811093), 0.195811093);
  EXPECT_EQ(NtpdOffset(0.000000646), -0.000000646);
  EXPECT_DOUBLE_EQ(NtpdFrequencyRatio(-100.214), 100.214e-6);
  EXPECT_DOUBLE_EQ(NtpdFrequencyRatio(0.691), -0.691e-6);
}

TEST(NtpdConvention, ZeroStaysPositive) {
  for (double zero : {0.0, -0.0}) {
    EXPECT_FALSE(std::signbit(NtpdOffset(zero))) << zero;
    EXPECT_FALSE(std::signbit(NtpdFrequencyRatio(zero))) << zero;
  }
}

}  // namespace
}  // namespace sg::chrony
