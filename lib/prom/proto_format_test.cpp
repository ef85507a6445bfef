/*
 * Checks that each protobuf exposition form writes families that parse back to the same content.
 * Three labelled gauges of one descriptor and one unlabelled untyped sample are gathered once.
 * They are then written in each format and read back by a reader matched to that format's framing.
 * The reads show families ordered by name, samples ordered by label value rather than collection
 * order, and negative zero preserved.
 */
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/delimited_message_util.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "prom/exposition.h"
#include "prom/metrics.pb.h"
#include "prom/registry.h"
#include "prom/test_support.h"

namespace sg::prom {
namespace {

namespace dto = io::prometheus::client;

using testutil::FakeSink;
using testutil::FixedCollector;
using testutil::Sample;

// Each reader splits a body into its messages and fails the test on bytes it cannot read.

std::vector<dto::MetricFamily> ReadDelimited(std::string_view body) {
  // ArrayInputStream takes an int size, hence the cast.
  google::protobuf::io::ArrayInputStream in(body.data(), static_cast<int>(body.size()));
  std::vector<dto::MetricFamily> fams;
  bool eof = false;
  while (true) {
    dto::MetricFamily mf;
    // Parsing returns false both at a clean end (eof set) and on bad bytes, so the loop stops
    // either way and eof tells the two apart.
    if (!google::protobuf::util::ParseDelimitedFromZeroCopyStream(&mf, &in, &eof)) break;
    fams.push_back(mf);
  }
  EXPECT_TRUE(eof) << "bytes after the last whole message";
  return fams;
}

// Text messages, each followed by `separator`.
std::vector<dto::MetricFamily> ReadText(std::string_view body, std::string_view separator) {
  std::vector<dto::MetricFamily> fams;
  while (!body.empty()) {
    const size_t end = body.find(separator);
    if (end == std::string_view::npos) {
      ADD_FAILURE() << "no separator after: " << body;
      break;
    }
    dto::MetricFamily mf;
    // The multi-line form's last line end belongs to the message.
    const size_t length = separator.size() > 1 ? end + 1 : end;
    EXPECT_TRUE(
        google::protobuf::TextFormat::ParseFromString(std::string(body.substr(0, length)), &mf));
    fams.push_back(mf);
    body.remove_prefix(end + separator.size());
  }
  return fams;
}

TEST(ProtoFormat, EveryFormParsesBack) {
  auto d = NewDesc("ntp_offset", "Offset", {"server"});
  auto u = NewDesc("ntp_up", "Up", {});
  FixedCollector c({
      Sample(d, ValueType::kGauge, -0.5, {"b"}),
      Sample(d, ValueType::kGauge, 2.25, {"a"}),
      Sample(d, ValueType::kGauge, -0.0, {"c"}),
      Sample(u, ValueType::kUntyped, 1),
  });
  Registry reg;
  ASSERT_FALSE(reg.Register(&c));
  const Gathered g = reg.Gather();
  ASSERT_TRUE(g.errors.empty());

  struct Case {
    Format format;
    std::vector<dto::MetricFamily> (*read)(std::string_view body);
  } cases[] = {
      {Format::kProtoDelimited, ReadDelimited},
      // One family per line.
      {Format::kProtoCompactText, [](std::string_view b) { return ReadText(b, "\n"); }},
      // Each family's multi-line form ends with its own line end, then one more.
      {Format::kProtoText, [](std::string_view b) { return ReadText(b, "\n\n"); }},
  };
  for (const auto& c : cases) {
    // Labels any failure with the numeric format being tested.
    SCOPED_TRACE(static_cast<int>(c.format));
    FakeSink w;
    ASSERT_TRUE(WriteFamilies(g.families, c.format, Encoding::kIdentity, w));
    const std::vector<dto::MetricFamily> fams = c.read(w.body);
    // Two families, because the three ntp_offset samples share one descriptor.
    ASSERT_EQ(fams.size(), 2u);
    EXPECT_EQ(fams[0].name(), "ntp_offset");
    EXPECT_EQ(fams[0].help(), "Offset");
    EXPECT_EQ(fams[0].type(), dto::GAUGE);
    ASSERT_EQ(fams[0].metric_size(), 3);
    EXPECT_EQ(fams[0].metric(0).label(0).name(), "server");
    // Collected as b, a, c but read back as a, b, c.
    EXPECT_EQ(fams[0].metric(0).label(0).value(), "a");
    EXPECT_EQ(fams[0].metric(0).gauge().value(), 2.25);
    EXPECT_EQ(fams[0].metric(1).label(0).value(), "b");
    EXPECT_EQ(fams[0].metric(1).gauge().value(), -0.5);
    // Unlike the text format, the protobuf forms keep negative zero.
    EXPECT_EQ(fams[0].metric(2).gauge().value(), 0);
    EXPECT_TRUE(std::signbit(fams[0].metric(2).gauge().value()));
    EXPECT_EQ(fams[1].type(), dto::UNTYPED);
    EXPECT_EQ(fams[1].metric(0).label_size(), 0);
    EXPECT_EQ(fams[1].metric(0).untyped().value(), 1);
  }
}

}  // namespace
}  // namespace sg::prom
