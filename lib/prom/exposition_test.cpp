/*
 * Tests content negotiation and the bodies that ServeMetrics and WriteFamilies produce.
 * FakeRequest answers headers from a map, and FakeWriter records the status, headers and body and
 * can fail writes after a set count. FixedCollector sends the same samples on every Collect, so a
 * registry serves the same data on each scrape. The tests cover the choice of format and
 * compression, the text format's escaping and ordering, compressed bodies that match the identity
 * body, protobuf forms that parse back, gather errors that become a 500 answer, and a failed write
 * that stops all further output.
 */
#include "prom/exposition.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/delimited_message_util.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "prom/metrics.pb.h"
#include "testing/decompress.h"

namespace sg::prom {
namespace {

namespace dto = io::prometheus::client;
using testutil::Gunzip;
using testutil::Unzstd;

// A GET of /metrics; Header looks the name up in the map as given, so tests must spell header
// names as they are asked for.
class FakeRequest : public http::Request {
 public:
  std::map<std::string, std::string> headers;
  std::string_view Method() const override { return "GET"; }
  std::string_view Target() const override { return "/metrics"; }
  std::string_view Path() const override { return "/metrics"; }
  std::string_view Query() const override { return ""; }
  std::optional<std::string_view> Header(std::string_view name) const override {
    auto it = headers.find(std::string(name));
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }
};

// Records what a handler writes; fails every write after the first `failAfter` ones.
class FakeWriter : public http::ResponseWriter {
 public:
  std::map<std::string, std::string> headers;
  int status = 0;
  std::string body;
  int writes = 0;
  int failAfter = std::numeric_limits<int>::max();

  void SetHeader(std::string_view name, std::string_view value) override {
    headers[std::string(name)] = std::string(value);
  }
  void RemoveHeader(std::string_view name) override { headers.erase(std::string(name)); }
  // Only the first status sticks, as with a response whose head has already gone out.
  void WriteHeader(int s) override {
    if (status == 0) status = s;
  }
  // Failing calls are counted too: with failAfter = 1 the first write succeeds, the second returns
  // false, and writes ends at 2.
  bool Write(std::string_view bytes) override {
    if (writes++ >= failAfter) return false;
    // A body write with no WriteHeader before it means 200.
    if (status == 0) status = 200;
    body.append(bytes);
    return true;
  }
};

class FixedCollector : public Collector {
 public:
  explicit FixedCollector(std::vector<ConstMetric> samples) : samples_(std::move(samples)) {}
  // Sends copies, so every Collect, including one from a second registration of the same
  // collector, sends the same samples again.
  void Collect(MetricQueue& queue) override {
    for (const auto& s : samples_) queue.Send(s);
  }
  void Describe(DescQueue&) override {}

 private:
  std::vector<ConstMetric> samples_;
};

// A construction failure is recorded as a test failure here, so each test's sample list needs no
// checks of its own.
ConstMetric Sample(const std::shared_ptr<const Desc>& d, ValueType t, double v,
                   std::vector<std::string> values = {}) {
  auto r = NewConstMetric(d, t, v, std::move(values));
  EXPECT_TRUE(r);
  return std::move(r).value();
}

// Many peers with a few families each, so that bodies span several chunks.
std::vector<ConstMetric> ManySamples(int peers) {
  // Four families with one sample per peer, sent peer by peer. For example, peer 3 in family 2 has
  // the value 3 * 0.25 - 2 = -1.25. The sample of peer-10 arrives after that of peer-9, though
  // "peer-10" sorts before "peer-9", so every family loses its order and goes through the sink's
  // hash set and the sort.
  std::vector<ConstMetric> out;
  std::vector<std::shared_ptr<const Desc>> descs;
  for (int f = 0; f < 4; ++f) {
    descs.push_back(
        NewDesc("ntp_family_" + std::to_string(f), "help " + std::to_string(f), {"server"}));
  }
  for (int p = 0; p < peers; ++p) {
    for (size_t f = 0; f < descs.size(); ++f) {
      out.push_back(Sample(descs[f], ValueType::kGauge, p * 0.25 - static_cast<double>(f),
                           {"peer-" + std::to_string(p) + ".example.org"}));
    }
  }
  return out;
}

// Runs one request through ServeMetrics and returns everything the writer recorded.
FakeWriter Serve(Registry& reg, std::map<std::string, std::string> headers) {
  FakeRequest req;
  req.headers = std::move(headers);
  FakeWriter w;
  ServeMetrics(reg, req, w);
  return w;
}

// Negotiation adds an escaping parameter to these expected content types.
constexpr std::string_view kDelim =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
    "encoding=delimited";
constexpr std::string_view kText = "text/plain; version=0.0.4; charset=utf-8";

TEST(Negotiation, AcceptHeaderChoosesFormatAndEscaping) {
  const std::string proto =
      "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily";
  // A null accept means there is no Accept header at all; contentType is the whole expected header
  // value.
  struct Case {
    std::optional<std::string> accept;
    Format format;
    std::string contentType;
  } cases[] = {
      {std::nullopt, Format::kText, std::string(kText) + "; escaping=underscores"},
      {"", Format::kText, std::string(kText) + "; escaping=underscores"},
      {proto + ";encoding=delimited", Format::kProtoDelimited,
       std::string(kDelim) + "; escaping=underscores"},
      {proto + "; encoding=text", Format::kProtoText,
       "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
       "encoding=text; escaping=underscores"},
      {proto + ";encoding=compact-text", Format::kProtoCompactText,
       "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
       "encoding=compact-text; escaping=underscores"},
      // An unknown encoding or another proto chooses nothing.
      {proto + ";encoding=json", Format::kText, std::string(kText) + "; escaping=underscores"},
      {"application/vnd.google.protobuf;proto=other;encoding=delimited", Format::kText,
       std::string(kText) + "; escaping=underscores"},
      // OpenMetrics is never offered.
      {"application/openmetrics-text;version=1.0.0", Format::kText,
       std::string(kText) + "; escaping=underscores"},
      // Quality orders the ranges.
      {"text/plain;version=0.0.4;q=0.5," + proto + ";encoding=delimited;q=0.7",
       Format::kProtoDelimited, std::string(kDelim) + "; escaping=underscores"},
      {proto + ";encoding=delimited;q=0.2,text/plain", Format::kText,
       std::string(kText) + "; escaping=underscores"},
      // At equal quality a concrete type beats "*/*"; otherwise header order holds.
      {"*/*," + proto + ";encoding=delimited", Format::kProtoDelimited,
       std::string(kDelim) + "; escaping=underscores"},
      {"text/*," + proto + ";encoding=compact-text", Format::kProtoCompactText,
       "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
       "encoding=compact-text; escaping=underscores"},
      {"text/plain," + proto + ";encoding=delimited", Format::kText,
       std::string(kText) + "; escaping=underscores"},
      // A text version other than 0.0.4 chooses nothing.
      {"text/plain;version=1.0.0," + proto + ";encoding=delimited;q=0.1", Format::kProtoDelimited,
       std::string(kDelim) + "; escaping=underscores"},
      // The escaping parameter, also from a range that chooses no format.
      {proto + ";encoding=delimited;escaping=allow-utf-8", Format::kProtoDelimited,
       std::string(kDelim) + "; escaping=allow-utf-8"},
      {"application/openmetrics-text;escaping=dots,text/plain;q=0.5", Format::kText,
       std::string(kText) + "; escaping=dots"},
      {"text/plain;escaping=bogus", Format::kText, std::string(kText) + "; escaping=underscores"},
      // Ranges after the choosing one do not change the escaping.
      {"text/plain,application/json;escaping=values;q=0.5", Format::kText,
       std::string(kText) + "; escaping=underscores"},
  };
  // The header is streamed into each failure, so a failing case names itself.
  for (const auto& c : cases) {
    const auto got = NegotiateFormat(c.accept);
    EXPECT_EQ(got.format, c.format) << c.accept.value_or("<none>");
    EXPECT_EQ(got.contentType, c.contentType) << c.accept.value_or("<none>");
  }
}

// At equal quality gzip wins in either order, and otherwise the higher q wins. q=0 rules a coding
// out, "*" alone and unknown codings give identity, an entry with an unreadable q does not win,
// and spaces around tokens are allowed. Identity is still chosen when it is refused too.
TEST(Negotiation, AcceptEncodingChoosesCompression) {
  struct Case {
    std::optional<std::string_view> header;
    Encoding encoding;
  } cases[] = {
      {std::nullopt, Encoding::kIdentity},
      {"", Encoding::kIdentity},
      {"gzip", Encoding::kGzip},
      {"zstd", Encoding::kZstd},
      {"gzip, zstd", Encoding::kGzip},
      {"zstd, gzip", Encoding::kGzip},
      {"gzip;q=0.5, zstd;q=0.8", Encoding::kZstd},
      {"gzip;q=0.8, zstd;q=0.5", Encoding::kGzip},
      {"*", Encoding::kIdentity},
      {"gzip;q=0, identity;q=0", Encoding::kIdentity},
      {"gzip;q=0", Encoding::kIdentity},
      {"zstd;q=0, gzip", Encoding::kGzip},
      {"*;q=0.5, zstd", Encoding::kZstd},
      {"br, deflate", Encoding::kIdentity},
      {"gzip;q=bogus, zstd", Encoding::kZstd},
      {" gzip ; q=0.9 ,zstd;q=1", Encoding::kZstd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NegotiateEncoding(c.header), c.encoding) << c.header.value_or("<none>");
  }
}

TEST(ServeMetrics, DefaultRequestGetsEscapedTextFormat) {
  // Label names are given as server, refid, but samples print and sort with refid first, which is
  // label-name order.
  auto labelled = NewDesc("ntp_b", "Back\\slash and\nnewline", {"server", "refid"});
  auto plain = NewDesc("ntp_a", "", {});
  FixedCollector c({
      Sample(labelled, ValueType::kGauge, std::numeric_limits<double>::infinity(),
             {"q\"uote", "back\\slash\nnl"}),
      Sample(labelled, ValueType::kGauge, -std::numeric_limits<double>::infinity(), {"a", "b"}),
      Sample(labelled, ValueType::kGauge, std::nan(""), {"b", "b"}),
      // What ntpq's -0.000 reads as.
      Sample(labelled, ValueType::kGauge, -0.0, {"c", "b"}),
      Sample(plain, ValueType::kCounter, 1e6),
  });
  Registry reg;
  // Register's result is false when registration succeeded.
  ASSERT_FALSE(reg.Register(&c));
  const FakeWriter w = Serve(reg, {});
  EXPECT_EQ(w.status, 200);
  // An identity body gets no Content-Encoding header.
  EXPECT_EQ(w.headers, (std::map<std::string, std::string>{
                           {"Content-Type", std::string(kText) + "; escaping=underscores"}}));
  // ntp_a comes first, by name, though it was sent last. Samples with refid "b" sort before the
  // one with "back\\slash...", since a prefix comes first. The help escapes backslash and newline,
  // and label values also escape the quote. -0.0 prints as 0, and an empty help still leaves the
  // space after the name.
  EXPECT_EQ(w.body,
            "# HELP ntp_a \n"
            "# TYPE ntp_a counter\n"
            "ntp_a 1e+06\n"
            "# HELP ntp_b Back\\\\slash and\\nnewline\n"
            "# TYPE ntp_b gauge\n"
            "ntp_b{refid=\"b\",server=\"a\"} -Inf\n"
            "ntp_b{refid=\"b\",server=\"b\"} NaN\n"
            "ntp_b{refid=\"b\",server=\"c\"} 0\n"
            "ntp_b{refid=\"back\\\\slash\\nnl\",server=\"q\\\"uote\"} +Inf\n");
}

TEST(ServeMetrics, CompressedBodiesMatchTheIdentityBody) {
  // 2000 peers give 8000 samples, enough for the 100000-byte floor checked below.
  FixedCollector c(ManySamples(2000));
  Registry reg;
  ASSERT_FALSE(reg.Register(&c));
  for (const char* accept : {"text/plain",
                             "application/vnd.google.protobuf;"
                             "proto=io.prometheus.client.MetricFamily;"
                             "encoding=delimited"}) {
    const FakeWriter plain = Serve(reg, {{"Accept", accept}});
    // Guards the premise that the body is large, so compression works across many writes.
    ASSERT_GT(plain.body.size(), 100000u);
    // Twice each, so that a pooled compressor is reused.
    for (int round = 0; round < 2; ++round) {
      const FakeWriter gz = Serve(reg, {{"Accept", accept}, {"Accept-Encoding", "gzip"}});
      EXPECT_EQ(gz.headers.at("Content-Encoding"), "gzip");
      // Compression leaves the content type unchanged.
      EXPECT_EQ(gz.headers.at("Content-Type"), plain.headers.at("Content-Type"));
      EXPECT_EQ(Gunzip(gz.body), plain.body);
      // The repeated family names and peer texts compress well, so gzip must beat a third of the
      // plain size.
      EXPECT_LT(gz.body.size(), plain.body.size() / 3);
      const FakeWriter zs = Serve(reg, {{"Accept", accept}, {"Accept-Encoding", "zstd"}});
      EXPECT_EQ(zs.headers.at("Content-Encoding"), "zstd");
      EXPECT_EQ(Unzstd(zs.body), plain.body);
    }
  }
  // With every coding refused, including identity, an uncompressed text body is still sent.
  const FakeWriter refused = Serve(reg, {{"Accept-Encoding", "gzip;q=0, identity;q=0"}});
  EXPECT_EQ(refused.headers.count("Content-Encoding"), 0u);
  EXPECT_EQ(refused.body.substr(0, 7), "# HELP ");
}

TEST(ServeMetrics, ProtobufFormsParseBack) {
  auto d = NewDesc("ntp_offset", "Offset", {"server"});
  auto u = NewDesc("ntp_up", "Up", {});
  // Samples are sent as b, a, c, so the checks below show them sorted by label value.
  FixedCollector c({
      Sample(d, ValueType::kGauge, -0.5, {"b"}),
      Sample(d, ValueType::kGauge, 2.25, {"a"}),
      Sample(d, ValueType::kGauge, -0.0, {"c"}),
      Sample(u, ValueType::kUntyped, 1),
  });
  Registry reg;
  ASSERT_FALSE(reg.Register(&c));
  auto check = [](const std::vector<dto::MetricFamily>& fams) {
    ASSERT_EQ(fams.size(), 2u);
    EXPECT_EQ(fams[0].name(), "ntp_offset");
    EXPECT_EQ(fams[0].help(), "Offset");
    EXPECT_EQ(fams[0].type(), dto::GAUGE);
    ASSERT_EQ(fams[0].metric_size(), 3);
    EXPECT_EQ(fams[0].metric(0).label(0).name(), "server");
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
  };
  const std::string proto =
      "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily";

  const FakeWriter delim = Serve(reg, {{"Accept", proto + ";encoding=delimited"}});
  {
    // Reads length-prefixed messages until the parse stops; eof is set only when the stream ended
    // cleanly at a message boundary, which shows that no bytes were left unparsed.
    google::protobuf::io::ArrayInputStream in(delim.body.data(),
                                              static_cast<int>(delim.body.size()));
    std::vector<dto::MetricFamily> fams;
    bool eof = false;
    while (true) {
      dto::MetricFamily mf;
      if (!google::protobuf::util::ParseDelimitedFromZeroCopyStream(&mf, &in, &eof)) break;
      fams.push_back(mf);
    }
    EXPECT_TRUE(eof);
    check(fams);
  }

  const FakeWriter compact = Serve(reg, {{"Accept", proto + ";encoding=compact-text"}});
  {
    std::vector<dto::MetricFamily> fams;
    std::string_view body = compact.body;
    // The compact form puts each family on one line, so each line parses on its own.
    while (!body.empty()) {
      const size_t nl = body.find('\n');
      ASSERT_NE(nl, std::string_view::npos);
      dto::MetricFamily mf;
      ASSERT_TRUE(
          google::protobuf::TextFormat::ParseFromString(std::string(body.substr(0, nl)), &mf));
      fams.push_back(mf);
      body.remove_prefix(nl + 1);
    }
    check(fams);
  }

  const FakeWriter text = Serve(reg, {{"Accept", proto + ";encoding=text"}});
  {
    // Each family's multi-line form ends with its own line end, then one more.
    std::vector<dto::MetricFamily> fams;
    std::string_view body = text.body;
    while (!body.empty()) {
      // "\n\n" is the family's last line end followed by the one Append adds; the substring keeps
      // the first, and the prefix removal drops both.
      const size_t end = body.find("\n\n");
      ASSERT_NE(end, std::string_view::npos);
      dto::MetricFamily mf;
      ASSERT_TRUE(
          google::protobuf::TextFormat::ParseFromString(std::string(body.substr(0, end + 1)), &mf));
      fams.push_back(mf);
      body.remove_prefix(end + 2);
    }
    check(fams);
  }
}

// The two samples share server="a", so the second one is refused. The answer is a plain-text 500
// with no Content-Encoding even though gzip was asked for, and the message shows the refused
// sample's value, 2.
TEST(ServeMetrics, GatherErrorsGiveThe500Answer) {
  auto d = NewDesc("ntp_x", "h", {"server"});
  FixedCollector one(
      {Sample(d, ValueType::kGauge, 1, {"a"}), Sample(d, ValueType::kGauge, 2, {"a"})});
  Registry reg;
  ASSERT_FALSE(reg.Register(&one));
  FakeWriter w = Serve(reg, {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.headers,
            (std::map<std::string, std::string>{{"Content-Type", "text/plain; charset=utf-8"},
                                                {"X-Content-Type-Options", "nosniff"}}));
  EXPECT_EQ(w.body,
            "An error has occurred while serving metrics:\n\n"
            "collected metric \"ntp_x\" { label:<name:\"server\" value:\"a\" > gauge:<value:2 > } "
            "was collected before with the same name and label values\n");

  // A second pass of the same collector duplicates every sample again.
  ASSERT_FALSE(reg.Register(&one));
  // Three duplicates: the second sample of the first pass, then both samples of the second pass.
  // With more than one error, the body gets a count line and a "* " before each message.
  w = Serve(reg, {});
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.body,
            "An error has occurred while serving metrics:\n\n"
            "3 error(s) occurred:\n"
            "* collected metric \"ntp_x\" { label:<name:\"server\" value:\"a\" > gauge:<value:2 > "
            "} was collected before with the same name and label values\n"
            "* collected metric \"ntp_x\" { label:<name:\"server\" value:\"a\" > gauge:<value:1 > "
            "} was collected before with the same name and label values\n"
            "* collected metric \"ntp_x\" { label:<name:\"server\" value:\"a\" > gauge:<value:2 > "
            "} was collected before with the same name and label values\n");
}

TEST(ServeMetrics, FailedWriteEndsTheResponseShort) {
  // 3000 peers give a body big enough that the first write is followed by more, in every encoding.
  FixedCollector c(ManySamples(3000));
  Registry reg;
  ASSERT_FALSE(reg.Register(&c));
  for (Encoding e : {Encoding::kIdentity, Encoding::kGzip, Encoding::kZstd}) {
    for (Format f : {Format::kText, Format::kProtoDelimited}) {
      FakeWriter w;
      w.failAfter = 1;
      // Calls WriteFamilies directly on a fresh gather, so only the write path is under test;
      // writes equal to 2 means the failed second write was the last call.
      EXPECT_FALSE(WriteFamilies(reg.Gather().families, f, e, w));
      // Nothing is written after the failure.
      EXPECT_EQ(w.writes, 2) << EncodingName(e);
    }
  }
  // The compressors went back to their pools in a usable state.
  const FakeWriter gz = Serve(reg, {{"Accept-Encoding", "gzip"}});
  const FakeWriter plain = Serve(reg, {});
  EXPECT_EQ(Gunzip(gz.body), plain.body);
}

}  // namespace
}  // namespace sg::prom
