#include "metrics/peer_line_scan.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "metrics/ntpq_text.h"

namespace sg::metrics {
namespace {

// What the scan must find, the slow way: the dot and the high bytes by looking at each byte, the
// fields from SplitFields.
PeerLineScan Expected(std::string_view line, std::array<std::string_view, 10>& fields) {
  PeerLineScan want;
  want.dot = line.find('.') != std::string_view::npos;
  want.ascii = true;
  for (char c : line) want.ascii = want.ascii && static_cast<unsigned char>(c) < 0x80;
  if (want.ascii) want.fields = SplitFields(line, fields);
  return want;
}

void ExpectSameAsSplitFields(const std::string& line) {
  std::array<std::string_view, 10> want{}, got{};
  const PeerLineScan expected = Expected(line, want);
  const PeerLineScan scan = ScanPeerLine(line, got);
  EXPECT_EQ(scan.dot, expected.dot);
  EXPECT_EQ(scan.ascii, expected.ascii);
  ASSERT_EQ(scan.fields, expected.fields);
  for (size_t i = 0; i < scan.fields; ++i) {
    // The same bytes of the same line, not merely equal texts.
    EXPECT_EQ(got[i].data(), want[i].data()) << i;
    EXPECT_EQ(got[i].size(), want[i].size()) << i;
  }
}

TEST(ScanPeerLine, FindsWhatSplitFieldsFinds) {
  const std::string row =
      "*10.0.0.1     .GPS.            1 u   12   64  377   0.5120  -0.0340   0.0210";
  const std::string longName(70, 'n');
  const std::vector<std::string> lines = {
      "",
      " ",
      ".",
      "a",
      row,
      row + "  extra fields 11 12",
      "  \t" + row + " \r",
      "a b c d e f g h i",
      "a.b 1 2 3 4 5 6 7 8 9",
      "a.b 1 2 3 4 5 6 7 8 9 10 11 12",
      // Fields and runs of blanks across the edges of 16 and 64 bytes.
      std::string(15, ' ') + "x" + std::string(48, ' ') + "y.z",
      std::string(63, ' ') + "ab" + std::string(63, '\t') + "cd",
      longName + " " + longName + "." + std::string(64, ' ') + "q",
      std::string(64, 'w') + " v",
      std::string(200, 'w') + ".",
      // Control bytes other than white space belong to their field.
      "\x01x.y\x1f \x7f \x00 z\x08",
      // The dot or a high byte past the tenth field still counts.
      "a b c d e f g h i j " + std::string(70, 'k') + ".",
      "a.b 1 2 3 4 5 6 7 8 9 " + std::string(60, 'k') + "\xC2\xA0",
      "\xE2\x80\x80"
      "a.b 1 2 3 4 5 6 7 8 9",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(::testing::PrintToString(line));
    ExpectSameAsSplitFields(line);
  }
}

TEST(ScanPeerLine, AgreesWithSplitFieldsOnManyLines) {
  // Lines of every length up to three blocks from bytes that matter: each kind of white space,
  // the dot, word bytes, control bytes and a high byte. The seed is fixed: the same lines on
  // every run.
  const std::string alphabet = std::string(" \t\n\v\f\r.ax\x01\x1f\x7f\0", 13) + "\x80";
  std::mt19937 random(20240307);
  for (size_t length = 0; length <= 192; ++length) {
    for (int round = 0; round < 40; ++round) {
      std::string line;
      // Few high bytes, so that most lines take the ASCII path.
      const size_t kinds = round % 4 == 0 ? alphabet.size() : alphabet.size() - 1;
      // Long runs of one byte as often as short ones.
      while (line.size() < length) {
        const char c = alphabet[random() % kinds];
        line.append(
            std::min<size_t>(length - line.size(), 1 + random() % (round % 3 == 0 ? 20 : 2)), c);
      }
      SCOPED_TRACE(::testing::PrintToString(line));
      ExpectSameAsSplitFields(line);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace sg::metrics
