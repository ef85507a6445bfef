// Certificates renewed on disk are served to the next connection; a broken renewal keeps the
// last good context and is reported once.

#include "webconfig/reloading_tls_context.h"

#include <gtest/gtest.h>

#include <boost/asio/ssl/context.hpp>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "webconfig/tls_test_support.h"

namespace sg::webconfig {
namespace {

namespace fs = std::filesystem;
using testutil::Certificates;
using testutil::Handshake;

// Puts `from` in place at `to` the way renewal tools do: a new file renamed over the old.
void Replace(const std::string& from, const std::string& to) {
  fs::copy_file(from, to + ".new", fs::copy_options::overwrite_existing);
  fs::rename(to + ".new", to);
}

void WriteReplacing(const std::string& content, const std::string& to) {
  std::ofstream(to + ".new") << content;
  fs::rename(to + ".new", to);
}

TEST(ReloadingTlsContext, ServesRenewedFilesAndKeepsTheLastGoodOne) {
  Certificates certs;
  const std::string crt = certs("live.crt");
  const std::string key = certs("live.key");
  Replace(certs("server-1.crt"), crt);
  Replace(certs("server-1.key"), key);
  TlsServerConfig config;
  config.cert_file = crt;
  config.key_file = key;
  int reloads = 0;
  std::vector<std::string> failures;
  auto made = ReloadingTlsContext::Create(
      config, {[&] { ++reloads; }, [&](const Error& e) { failures.push_back(e.message()); }});
  ASSERT_TRUE(made.ok()) << made.error().message();
  ReloadingTlsContext& source = **made;
  auto served = [&] {
    return Handshake(*source.Current(), {.ca_file = certs("ca.crt"), .certs = &certs}).server_name;
  };

  auto first = source.Current();
  EXPECT_EQ(source.Current(), first) << "made again without a change";
  EXPECT_EQ(served(), "server-1");

  // A renewal: certificate and key replaced.
  Replace(certs("server-2.crt"), crt);
  Replace(certs("server-2.key"), key);
  EXPECT_EQ(served(), "server-2");
  EXPECT_EQ(reloads, 1);
  auto second = source.Current();
  EXPECT_NE(second, first);

  // A broken certificate: reported once, the last good context stays.
  WriteReplacing("not a certificate\n", crt);
  EXPECT_EQ(source.Current(), second);
  EXPECT_EQ(source.Current(), second);
  EXPECT_EQ(served(), "server-2");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], "cert_file " + crt + ": no PEM certificate");

  // Half a renewal, the certificate before its key: the mismatch is one more failure; the key
  // completes it.
  Replace(certs("server-1.crt"), crt);
  EXPECT_EQ(served(), "server-2");
  Replace(certs("server-1.key"), key);
  EXPECT_EQ(served(), "server-1");
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[1], "key_file " + key + " does not match cert_file " + crt);
  EXPECT_EQ(reloads, 2);

  // A file that went away.
  fs::remove(key);
  EXPECT_EQ(served(), "server-1");
  EXPECT_EQ(served(), "server-1");
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(failures[2], "key_file " + key + ": open: no such file or directory");
  Replace(certs("server-1.key"), key);
  EXPECT_EQ(served(), "server-1");
  EXPECT_EQ(reloads, 3);
  EXPECT_EQ(failures.size(), 3u);
}

TEST(ReloadingTlsContext, StartsOnlyFromFilesThatLoad) {
  Certificates certs;
  TlsServerConfig config;
  config.cert_file = certs("server-1.crt");
  config.key_file = certs("wrong.key");
  auto made = ReloadingTlsContext::Create(config);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().message(), "key_file " + certs("wrong.key") +
                                        " does not match cert_file " + certs("server-1.crt"));
}

}  // namespace
}  // namespace sg::webconfig
