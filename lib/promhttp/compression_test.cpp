/*
 * Tests compressed responses. Gzip and zstd bodies, in both the text and delimited protobuf
 * formats, must decompress to the identity body. A failing write must end the output at once and
 * leave the pooled compressors usable for later responses.
 */
#include <gtest/gtest.h>

#include <string>

#include "prom/exposition.h"
#include "prom/registry.h"
#include "prom/test_support.h"
#include "promhttp/test_support.h"
#include "testing/decompress.h"

namespace sg::promhttp {
namespace {

using prom::Encoding;
using prom::EncodingName;
using prom::Format;
using prom::Registry;
using prom::WriteFamilies;
using testutil::FakeSink;
using testutil::FakeWriter;
using testutil::FixedCollector;
using testutil::Gunzip;
using testutil::ManySamples;
using testutil::Serve;
using testutil::Unzstd;

TEST(Compression, BodiesMatchTheIdentityBody) {
  // 2000 peers of four families each give a body well past 100000 bytes, so compression runs over
  // many chunks.
  FixedCollector c(ManySamples(2000));
  Registry reg;
  ASSERT_FALSE(reg.Register(&c));
  for (const char* accept : {"text/plain",
                             "application/vnd.google.protobuf;"
                             "proto=io.prometheus.client.MetricFamily;"
                             "encoding=delimited"}) {
    const FakeWriter plain = Serve(reg, {{"Accept", accept}});
    ASSERT_GT(plain.body.size(), 100000u);
    // Twice each, so that a pooled compressor is reused.
    for (int round = 0; round < 2; ++round) {
      const FakeWriter gz = Serve(reg, {{"Accept", accept}, {"Accept-Encoding", "gzip"}});
      EXPECT_EQ(gz.headers.at("Content-Encoding"), "gzip");
      EXPECT_EQ(gz.headers.at("Content-Type"), plain.headers.at("Content-Type"));
      EXPECT_EQ(Gunzip(gz.body), plain.body);
      // The repetitive label text should shrink to under a third; this catches a compressor that
      // stores without compressing.
      EXPECT_LT(gz.body.size(), plain.body.size() / 3);
      const FakeWriter zs = Serve(reg, {{"Accept", accept}, {"Accept-Encoding", "zstd"}});
      EXPECT_EQ(zs.headers.at("Content-Encoding"), "zstd");
      EXPECT_EQ(Unzstd(zs.body), plain.body);
    }
  }
  // Every encoding is refused with q=0, and the answer is expected to still come back uncompressed
  // as text.
  const FakeWriter refused = Serve(reg, {{"Accept-Encoding", "gzip;q=0, identity;q=0"}});
  EXPECT_EQ(refused.headers.count("Content-Encoding"), 0u);
  EXPECT_EQ(refused.body.substr(0, 7), "# HELP ");
}

TEST(Compression, FailedWriteEndsTheResponseShort) {
  FixedCollector c(ManySamples(3000));
  Registry reg;
  ASSERT_FALSE(reg.Register(&c));
  for (Encoding e : {Encoding::kIdentity, Encoding::kGzip, Encoding::kZstd}) {
    for (Format f : {Format::kText, Format::kProtoDelimited}) {
      FakeSink w;
      // The first write succeeds and the second fails. `writes` counts the failed call too, so 2
      // means no third write was tried.
      w.fail_after = 1;
      EXPECT_FALSE(WriteFamilies(reg.Gather().families, f, e, w));
      // Nothing is written after the failure.
      EXPECT_EQ(w.writes, 2) << EncodingName(e);
    }
  }
  // The compressors went back to their pools in a usable state.
  const FakeWriter gz = Serve(reg, {{"Accept-Encoding", "gzip"}});
  // A pooled compressor left mid-stream by the failures would corrupt this body.
  const FakeWriter plain = Serve(reg, {});
  EXPECT_EQ(Gunzip(gz.body), plain.body);
}

}  // namespace
}  // namespace sg::promhttp
