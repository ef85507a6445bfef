// The web configuration file: what each file gives, the exact message of each refusal, and
// reading files that are missing, huge or not text.

#include "webconfig/web_config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace sg::webconfig {
namespace {

// `htpasswd -nbBC 4 prometheus secret`, and the same with cost 10.
constexpr char kHash[] = "$2y$04$flFo.tTW1qdva57vMJd9BuPvkjgs98Rvit1/0LiXvhO16mttq91yW";
// Summary keeps only the first seven characters of a hash, so this cost-10 hash and kHash show as
// different prefixes ("$2y$10$" and "$2y$04$") in the expected users part below.
constexpr char kHash10[] = "$2y$10$PXbkXoEcCQphmbrjM5imo.dSK..nl0KdW5JOjL7h7rKBh5VSmV1iG";

// A configuration in one line, every field shown.
std::string Summary(const WebConfig& c) {
  // Builds the summary in a fixed order, and each optional part appears only when it is set, so an
  // expected string that lacks "tls{" or "rate{" proves that the optional is absent.
  std::string s;
  if (c.tls) {
    const TlsServerConfig& t = *c.tls;
    s += "tls{cert=" + t.cert_file + " key=" + t.key_file +
         " auth=" + std::string(ClientAuthName(t.client_auth)) + " ca=" + t.client_ca_file +
         " min=" + std::string(TlsVersionName(t.min_version)) +
         " max=" + std::string(TlsVersionName(t.max_version));
    // The pem part appears when any of the three inline PEMs is set, and the key appears only as
    // its length: a key "K" gives ",1,". The secret therefore never shows in a failure message,
    // while an empty key still shows as ",0,".
    if (!t.cert.empty() || !t.key.empty() || !t.client_ca.empty()) {
      s += " pem=" + t.cert + "," + std::to_string(t.key.size()) + "," + t.client_ca;
    }
    // Each name is followed by a comma, the last one too, so the expected strings end their lists
    // with "," (for example "curves=P-384,X25519,").
    if (!t.cipher_suites.empty()) {
      s += " ciphers=";
      for (const auto& name : t.cipher_suites) s += name + ",";
    }
    if (!t.curves.empty()) {
      s += " curves=";
      for (const auto& name : t.curves) s += name + ",";
    }
    // Only the non-default value is printed, so a summary without "client order" means the
    // server's suite order wins.
    if (!t.prefer_server_cipher_suites) s += " client order";
    // An empty client_allowed_sans list prints nothing, so "client_allowed_sans: []" gives the
    // same summary as leaving the key out.
    if (!t.client_allowed_sans.empty()) {
      s += " sans=";
      for (const auto& san : t.client_allowed_sans) s += san + ",";
    }
    s += "} ";
  }
  // The interval is printed through count(). The cases below show 1s as 1000000000ns and 250ms as
  // 250000000ns.
  if (c.rate_limit) {
    s += "rate{" + std::to_string(c.rate_limit->interval.count()) + "ns/" +
         std::to_string(c.rate_limit->burst) + "} ";
  }
  // Headers and users are always printed, even when empty, so the smallest summary is "headers{}
  // users{}".
  s += "headers{";
  for (const auto& h : c.headers) s += h.name + "=" + h.value + ";";
  s += "} users{";
  // Each name is printed with an "=", so the empty user name gives an entry that starts with "=",
  // as in "=$2y$04$;".
  for (const auto& u : c.users) s += u.name + "=" + u.hash.substr(0, 7) + ";";
  return s + "}";
}

// The folder of this path is joined to relative certificate files, so "s.crt" becomes
// "/etc/sg/s.crt". Every message starts with the whole path followed by ": ".
constexpr char kPath[] = "/etc/sg/web.yml";

// Each case is a document, its summary and its warnings exactly. The cases show that an empty
// document, a comment alone, and sections with no content all give the same empty configuration.
TEST(WebConfig, FilesGiveConfigurations) {
  // key_file is absolute here, so it stays "/keys/s.key", while the relative cert_file is joined
  // to the folder of kPath.
  const std::string tls = "tls_server_config:\n  cert_file: s.crt\n  key_file: /keys/s.key\n";
  const struct {
    std::string doc;
    std::string summary;
    std::vector<std::string> warnings;
  } cases[] = {
      {"", "headers{} users{}", {}},
      {"# nothing but a comment\n", "headers{} users{}", {}},
      {"tls_server_config:\nhttp_server_config:\nbasic_auth_users:\n", "headers{} users{}", {}},
      {tls,
       "tls{cert=/etc/sg/s.crt key=/keys/s.key auth=NoClientCert ca= min=TLS12 max=TLS13} "
       "headers{} users{}",
       {}},
      {tls + "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ../ca/ca.crt\n"
             "  min_version: TLS13\n",
       "tls{cert=/etc/sg/s.crt key=/keys/s.key auth=RequireAndVerifyClientCert "
       "ca=/etc/sg/../ca/ca.crt min=TLS13 max=TLS13} headers{} users{}",
       {}},
      {tls + "  client_auth_type: RequestClientCert\n  min_version: TLS10\n  max_version: TLS11\n",
       "tls{cert=/etc/sg/s.crt key=/keys/s.key auth=RequestClientCert ca= min=TLS10 max=TLS11} "
       "headers{} users{}",
       {}},
      {tls + "  client_auth_type: RequireAnyClientCert\n  client_ca_file: ca.crt\n",
       "tls{cert=/etc/sg/s.crt key=/keys/s.key auth=RequireAnyClientCert ca=/etc/sg/ca.crt "
       "min=TLS12 max=TLS13} headers{} users{}",
       {}},
      // Inline PEM, kept as written; the key is not shown here, only its length.
      {"tls_server_config:\n  cert: |\n    C1\n    C2\n  key: K\n"
       "  client_auth_type: RequireAndVerifyClientCert\n  client_ca: A\n",
       "tls{cert= key= auth=RequireAndVerifyClientCert ca= min=TLS12 max=TLS13 pem=C1\nC2\n,1,A} "
       "headers{} users{}",
       {}},
      {"tls_server_config:\n  cert: C\n  key_file: k.key\n",
       "tls{cert= key=/etc/sg/k.key auth=NoClientCert ca= min=TLS12 max=TLS13 pem=C,0,} "
       "headers{} users{}",
       {}},
      {tls + "  client_auth_type: RequireAnyClientCert\n  client_allowed_sans: [b.example, "
             "10.0.0.1, \"spiffe://x/y\"]\n",
       "tls{cert=/etc/sg/s.crt key=/keys/s.key auth=RequireAnyClientCert ca= min=TLS12 max=TLS13 "
       "sans=b.example,10.0.0.1,spiffe://x/y,} headers{} users{}",
       {}},
      {tls + "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.crt\n"
             "  client_allowed_sans: [a.example]\n",
       "tls{cert=/etc/sg/s.crt key=/keys/s.key auth=RequireAndVerifyClientCert ca=/etc/sg/ca.crt "
       "min=TLS12 max=TLS13 sans=a.example,} headers{} users{}",
       {}},
      // An empty list asks for nothing.
      {tls + "  client_allowed_sans: []\n",
       "tls{cert=/etc/sg/s.crt key=/keys/s.key auth=NoClientCert ca= min=TLS12 max=TLS13} "
       "headers{} users{}",
       {}},
      {"http_server_config:\n  headers:\n    Strict-Transport-Security: max-age=31536000\n"
       "    X-Frame-Options: deny\n    X-Empty:\n",
       "headers{Strict-Transport-Security=max-age=31536000;X-Frame-Options=deny;X-Empty=;} "
       "users{}",
       {}},
      {std::string("basic_auth_users:\n  prometheus: ") + kHash + "\n  alice: " + kHash10 +
           "\n  \"\": " + kHash + "\n",
       "headers{} users{prometheus=$2y$04$;alice=$2y$10$;=$2y$04$;}",
       {}},
      // A rate limit; an interval of 0 turns it off.
      {"rate_limit:\n  interval: 1s\n  burst: 10\n", "rate{1000000000ns/10} headers{} users{}", {}},
      {"rate_limit: {interval: 250ms, burst: 1}\n", "rate{250000000ns/1} headers{} users{}", {}},
      {"rate_limit:\n  interval: 0s\n  burst: 5\n", "headers{} users{}", {}},
      {"rate_limit:\n  burst: 0\n", "headers{} users{}", {}},
      {"rate_limit:\n", "headers{} users{}", {}},
      // TLS choices, as OpenSSL names them; http2 is accepted and warned about.
      {tls + "  cipher_suites: [TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384, "
             "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305]\n  curve_preferences: [CurveP384, X25519]\n"
             "  prefer_server_cipher_suites: false\n"
             "http_server_config:\n  http2: false\n",
       "tls{cert=/etc/sg/s.crt key=/keys/s.key auth=NoClientCert ca= min=TLS12 max=TLS13 "
       "ciphers=ECDHE-RSA-AES256-GCM-SHA384,ECDHE-ECDSA-CHACHA20-POLY1305, curves=P-384,X25519, "
       "client order} headers{} users{}",
       {"/etc/sg/web.yml: http_server_config: http2 is not supported and is ignored"}},
      {std::string("basic_auth_users:\n  a:b: ") + kHash + "\n",
       "headers{} users{a:b=$2y$04$;}",
       {"/etc/sg/web.yml: basic_auth_users: entry 1: a user name holding \":\" can never log "
        "in, as basic authentication ends the name at the first \":\""}},
  };
  // Every case goes through ParseWebConfig alone, so no file is read and the summaries show the
  // paths only as the parser joins them.
  for (const auto& c : cases) {
    auto got = ParseWebConfig(c.doc, kPath);
    // ASSERT ends the test at the first document that fails to parse, and it prints both the
    // document and the error, since Summary cannot run on a failed result.
    ASSERT_TRUE(got.ok()) << c.doc << "\n" << got.error().message();
    EXPECT_EQ(Summary(got->config), c.summary) << c.doc;
    // Warnings are compared as a whole vector, in order, so an extra warning fails a case just as
    // a missing one does.
    EXPECT_EQ(got->warnings, c.warnings) << c.doc;
  }
}

// Each case is a document and the whole message it must fail with, prefix included. The cases
// check the full text, not just that the document fails.
TEST(WebConfig, RefusalsNameTheFileAndTheProblem) {
  // Unlike the first test, key_file is relative here. The refusals never reach path joining, so
  // that makes no difference to them.
  const std::string tls = "tls_server_config:\n  cert_file: s.crt\n  key_file: s.key\n";
  // Every refusal starts with the file's path and ": ", as ParseWebConfig promises for its errors.
  const std::string p = "/etc/sg/web.yml: ";
  const struct {
    std::string doc;
    std::string error;
  } cases[] = {
      // YAML and unknown keys.
      {"tls_server_config: [\n", p + "yaml: line 2: did not find expected node content"},
      {"tls_config:\n  cert_file: x\n",
       p + "yaml: unmarshal errors:\n  line 1: field tls_config not found in type web.Config"},
      {"tls_server_config:\n  certificate: x\n",
       p + "yaml: unmarshal errors:\n  line 2: field certificate not found in type "
           "web.TLSConfig"},
      {"http_server_config:\n  header: {}\n",
       p + "yaml: unmarshal errors:\n  line 2: field header not found in type web.HTTPConfig"},
      {"basic_auth_users:\n  a: x\n  a: y\n",
       p + "yaml: unmarshal errors:\n  line 3: key \"a\" already set in map"},
      {"basic_auth_users: [a]\n",
       p + "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into map[string]string"},
      {"hello\n", p + "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `hello` into "
                      "web.Config"},
      // TLS.
      {"tls_server_config:\n  cert_file: s.crt\n",
       p + "tls_server_config: cert_file is set but key_file is not"},
      {"tls_server_config:\n  key_file: s.key\n",
       p + "tls_server_config: key_file is set but cert_file is not"},
      {"tls_server_config:\n  client_auth_type: NoClientCert\n",
       p + "tls_server_config: client_auth_type needs cert_file and key_file"},
      {"tls_server_config:\n  client_ca_file: ca.crt\n",
       p + "tls_server_config: client_ca_file needs cert_file and key_file"},
      {"tls_server_config:\n  min_version: TLS12\n",
       p + "tls_server_config: min_version needs cert_file and key_file"},
      {"tls_server_config:\n  max_version: TLS12\n",
       p + "tls_server_config: max_version needs cert_file and key_file"},
      {tls + "  client_auth_type: RequireClientCertificate\n",
       p + "tls_server_config: client_auth_type \"RequireClientCertificate\" is not one of "
           "NoClientCert, RequestClientCert, RequireAnyClientCert, VerifyClientCertIfGiven, "
           "RequireAndVerifyClientCert"},
      {tls + "  client_auth_type: requireandverifyclientcert\n",
       p + "tls_server_config: client_auth_type \"requireandverifyclientcert\" is not one of "
           "NoClientCert, RequestClientCert, RequireAnyClientCert, VerifyClientCertIfGiven, "
           "RequireAndVerifyClientCert"},
      {tls + "  client_auth_type: VerifyClientCertIfGiven\n",
       p + "tls_server_config: client_auth_type VerifyClientCertIfGiven needs client_ca_file or "
           "client_ca"},
      {tls + "  client_auth_type: RequireAndVerifyClientCert\n",
       p + "tls_server_config: client_auth_type RequireAndVerifyClientCert needs client_ca_file "
           "or client_ca"},
      // Inline PEM: one form of each, and the key never shown.
      {tls + "  cert: |\n    -----BEGIN CERTIFICATE-----\n",
       p + "tls_server_config: cert_file and cert are both set; give one of them"},
      {tls + "  key: TOPSECRET\n",
       p + "tls_server_config: key_file and key are both set; give one of them"},
      {tls + "  client_auth_type: RequireAnyClientCert\n  client_ca_file: ca.crt\n"
             "  client_ca: x\n",
       p + "tls_server_config: client_ca_file and client_ca are both set; give one of them"},
      {"tls_server_config:\n  cert: C\n", p + "tls_server_config: cert is set but key is not"},
      {"tls_server_config:\n  key: TOPSECRET\n",
       p + "tls_server_config: key is set but cert is not"},
      {"tls_server_config:\n  client_ca: C\n",
       p + "tls_server_config: client_ca needs cert_file and key_file"},
      {"tls_server_config:\n  cert: C\n  key: TOPSECRET\n  client_ca: A\n",
       p + "tls_server_config: client_ca is set but client_auth_type is NoClientCert"},
      {tls + "  client_ca_file: ca.crt\n",
       p + "tls_server_config: client_ca_file is set but client_auth_type is NoClientCert"},
      // Cipher suites and curves by the format's names only.
      {tls + "  cipher_suites: [TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256, TLS_RSA_WITH_RC4_128_SHA]\n",
       p + "tls_server_config: cipher_suites: \"TLS_RSA_WITH_RC4_128_SHA\" is insecure"},
      {tls + "  cipher_suites: [ECDHE-RSA-AES128-GCM-SHA256]\n",
       p + "tls_server_config: cipher_suites: \"ECDHE-RSA-AES128-GCM-SHA256\" is not a known "
           "cipher suite"},
      {tls + "  cipher_suites: [TLS_AES_128_GCM_SHA256]\n",
       p + "tls_server_config: cipher_suites: \"TLS_AES_128_GCM_SHA256\" is a TLS 1.3 suite; "
           "only TLS 1.2 suites can be chosen"},
      {tls + "  curve_preferences: [X25519, P-256]\n",
       p + "tls_server_config: curve_preferences: \"P-256\" is not one of X25519, CurveP256, "
           "CurveP384, CurveP521"},
      {"tls_server_config:\n  cipher_suites: [TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256]\n",
       p + "tls_server_config: cipher_suites needs cert_file and key_file"},
      {"tls_server_config:\n  curve_preferences: [X25519]\n",
       p + "tls_server_config: curve_preferences needs cert_file and key_file"},
      {tls + "  prefer_server_cipher_suites: sometimes\n",
       p + "yaml: unmarshal errors:\n  line 4: cannot unmarshal !!str `sometimes` into bool"},
      // Names to match need a certificate to match them: every other kind lets a client in
      // without one.
      {tls + "  client_allowed_sans: [a.example]\n",
       p + "tls_server_config: client_allowed_sans needs client_auth_type RequireAnyClientCert "
           "or RequireAndVerifyClientCert, not NoClientCert"},
      {tls + "  client_auth_type: RequestClientCert\n  client_allowed_sans: [a.example]\n",
       p + "tls_server_config: client_allowed_sans needs client_auth_type RequireAnyClientCert "
           "or RequireAndVerifyClientCert, not RequestClientCert"},
      {tls + "  client_auth_type: VerifyClientCertIfGiven\n  client_ca_file: ca.crt\n"
             "  client_allowed_sans: [a.example]\n",
       p + "tls_server_config: client_allowed_sans needs client_auth_type RequireAnyClientCert "
           "or RequireAndVerifyClientCert, not VerifyClientCertIfGiven"},
      {"tls_server_config:\n  client_allowed_sans: [a.example]\n",
       p + "tls_server_config: client_allowed_sans needs cert_file and key_file"},
      {tls + "  client_auth_type: RequireAnyClientCert\n  client_allowed_sans: a.example\n",
       p + "yaml: unmarshal errors:\n  line 5: cannot unmarshal !!str `a.example` into []string"},
      {tls + "  min_version: TLS14\n",
       p + "tls_server_config: min_version \"TLS14\" is not one of TLS10, TLS11, TLS12, TLS13"},
      {tls + "  max_version: \"1.3\"\n",
       p + "tls_server_config: max_version \"1.3\" is not one of TLS10, TLS11, TLS12, TLS13"},
      {tls + "  min_version: TLS13\n  max_version: TLS12\n",
       p + "tls_server_config: min_version TLS13 is above max_version TLS12"},
      {tls + "  max_version: TLS11\n",
       p + "tls_server_config: min_version TLS12 is above max_version TLS11"},
      // Rate limit.
      {"rate_limit:\n  interval: 1s\n",
       p + "rate_limit: burst 0 would refuse every request; it must be at least 1"},
      {"rate_limit:\n  interval: 1s\n  burst: -3\n",
       p + "rate_limit: burst -3 would refuse every request; it must be at least 1"},
      {"rate_limit:\n  interval: -1s\n  burst: 1\n",
       p + "rate_limit: interval may not be negative"},
      {"rate_limit:\n  interval: often\n",
       p + "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `often` into duration"},
      {"rate_limit:\n  period: 1s\n",
       p + "yaml: unmarshal errors:\n  line 2: field period not found in type "
           "web.RateLimitConfig"},
      // Headers.
      {"http_server_config:\n  headers:\n    content-type: text/html\n",
       p + "http_server_config: headers: content-type may not be set"},
      {"http_server_config:\n  headers:\n    WWW-Authenticate: Bearer\n",
       p + "http_server_config: headers: WWW-Authenticate may not be set"},
      {"http_server_config:\n  headers:\n    TRANSFER-ENCODING: gzip\n",
       p + "http_server_config: headers: TRANSFER-ENCODING may not be set"},
      {"http_server_config:\n  headers:\n    X-A: 1\n    x-a: 2\n",
       p + "http_server_config: headers: X-A and x-a are one header"},
      {"http_server_config:\n  headers:\n    \"X A\": 1\n",
       p + "http_server_config: headers: \"X A\" is not a header name"},
      {"http_server_config:\n  headers:\n    \"\": 1\n",
       p + "http_server_config: headers: \"\" is not a header name"},
      {"http_server_config:\n  headers:\n    \"X\\nA\": 1\n",
       p + "http_server_config: headers: \"X\\nA\" is not a header name"},
      {"http_server_config:\n  headers:\n    X-A: \"1\\r\\nSet-Cookie: a=b\"\n",
       p + "http_server_config: headers: the value of X-A holds a control character"},
      // Users, named by their place only.
      {std::string("basic_auth_users:\n  alice: ") + kHash + "\n  bob: secret\n",
       p + "basic_auth_users: entry 2: hash is not bcrypt: it must start with $2a$, $2b$ or $2y$"},
      {"basic_auth_users:\n  alice:\n",
       p + "basic_auth_users: entry 1: hash is not bcrypt: it must start with $2a$, $2b$ or $2y$"},
      {"basic_auth_users:\n  alice: $2y$03$flFo.tTW1qdva57vMJd9BuPvkjgs98Rvit1/0LiXvhO16mttq91yW\n",
       p + "basic_auth_users: entry 1: hash is not bcrypt: the cost must be from 04 to 31"},
  };
  // The cases run in order and independently. Each one builds its own document, so one case cannot
  // change the result of another.
  for (const auto& c : cases) {
    auto got = ParseWebConfig(c.doc, kPath);
    // ASSERT_FALSE ends the test if a bad document is accepted, because error() on a successful
    // result cannot be read.
    ASSERT_FALSE(got.ok()) << c.doc;
    EXPECT_EQ(got.error().message(), c.error) << c.doc;
    // This is checked for every case. It matters where "TOPSECRET" is the inline key, which must
    // never be echoed, and it passes trivially for the others.
    EXPECT_EQ(got.error().message().find("TOPSECRET"), std::string::npos) << c.doc;
  }
}

// Gives each test its own temporary folder, removed afterwards, so the files that tests write
// never meet each other.
class WebConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so after the call tmpl holds the name of the
    // folder it created.
    char tmpl[] = "/tmp/sg-webconfig-XXXXXX";
    // A failed ASSERT in SetUp stops the test before its body runs with an empty dir_.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // remove_all deletes the folder with everything written into it, including the sparse 100 MB
  // file.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes content into the test's folder and returns the full path.
  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    // Binary mode writes the bytes exactly as given, NULs included. The temporary stream is closed
    // at the end of this statement, so the file is complete before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::string dir_;
};

// Checks that each way a file cannot be read or decoded gives "<path>: " and then the exact
// reason.
TEST_F(WebConfigFile, ReadErrorsAndLargeFiles) {
  const std::string huge = dir_ + "/huge.yml";
  // 100 MB without writing them: the file is refused after the first 8 MiB and a byte.
  const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // 100 << 20 is 104857600 bytes. ftruncate extends the file to that size with zeros and writes no
  // data, yet LoadWebConfig must stop after 8388608 + 1 bytes.
  ASSERT_EQ(::ftruncate(fd, 100 << 20), 0);
  ::close(fd);
  // The explicit length of 5 keeps the embedded NUL, which a plain string literal would end at.
  // The expected error is about control characters.
  const std::string binary = Write("binary.yml", std::string("\x00\xff\xfe\x01\x80", 5));
  // This text is not valid UTF-8, and the expected error comes from the YAML decoder, not from the
  // reader.
  const std::string weird = Write("weird.yml", "a: \xc3\x28\n");
  std::string deep;
  // A thousand opening brackets nest flow sequences far deeper than the 256 levels that the
  // expected error names.
  for (int i = 0; i < 1000; ++i) deep += "[";
  const std::string deep_path = Write("deep.yml", deep);
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {dir_ + "/missing.yml", dir_ + "/missing.yml: open: no such file or directory"},
      {dir_, dir_ + ": read: is a directory"},
      {huge, huge + ": larger than 8388608 bytes"},
      {binary, binary + ": yaml: control characters are not allowed"},
      {weird, weird + ": yaml: invalid trailing UTF-8 octet"},
      {deep_path, deep_path + ": yaml: line 1: exceeded max depth of 256"},
  };
  // Only LoadWebConfig is used here, since these failures come from reading the file or from
  // decoding its bytes.
  for (const auto& c : cases) {
    auto got = LoadWebConfig(c.path);
    ASSERT_FALSE(got.ok()) << c.path;
    EXPECT_EQ(got.error().message(), c.error) << c.path;
  }
}

// Checks that a large user list loads completely and in order, and that relative file names are
// joined to the folder of the file that was read.
TEST_F(WebConfigFile, ThousandsOfUsersAndRelativeFiles) {
  std::string doc =
      "tls_server_config:\n  cert_file: s.crt\n  key_file: keys/s.key\nbasic_auth_users:\n";
  // Each user has a distinct name and the same hash, so five thousand entries produce no duplicate
  // key.
  for (int i = 0; i < 5000; ++i) doc += "  user" + std::to_string(i) + ": " + kHash + "\n";
  const std::string path = Write("web.yml", doc);
  auto got = LoadWebConfig(path);
  ASSERT_TRUE(got.ok()) << got.error().message();
  // ASSERT before indexing: with fewer than 5000 users, users[4999] would read out of range.
  ASSERT_EQ(got->config.users.size(), 5000u);
  // Users are kept in the file's order, so the last line written is the last entry.
  EXPECT_EQ(got->config.users[4999].name, "user4999");
  ASSERT_TRUE(got->config.tls);
  // LoadWebConfig joins relative names to the folder holding web.yml, which is dir_ here. The
  // nested "keys/s.key" keeps its subfolder.
  EXPECT_EQ(got->config.tls->cert_file, dir_ + "/s.crt");
  EXPECT_EQ(got->config.tls->key_file, dir_ + "/keys/s.key");

  // A file named without a folder: its files stay relative to the working directory.
  auto bare =
      ParseWebConfig("tls_server_config:\n  cert_file: s.crt\n  key_file: s.key\n", "web.yml");
  // ASSERT before dereferencing bare, since a failed result has no configuration to read.
  ASSERT_TRUE(bare.ok());
  // "web.yml" has no folder, so no folder is joined and the name stays exactly as given.
  EXPECT_EQ(bare->config.tls->cert_file, "s.crt");
}

}  // namespace
}  // namespace sg::webconfig
