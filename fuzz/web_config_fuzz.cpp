// The web configuration file, which an operator writes and the service reads at start and again
// when it changes. Properties: any bytes either load or fail with an error naming the file, and
// what loads obeys the file's rules (header names are tokens, values hold no line break, hashes
// are bcrypt, a rate limit refuses nothing outright, TLS versions are in order, allowed SANs come
// with a client auth that requires a certificate); a file written from values the input picks
// loads exactly when those values obey the rules, and then holds every value written.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "check.h"
#include "duration/duration.h"
#include "webconfig/bcrypt.h"
#include "webconfig/tls_names.h"
#include "webconfig/web_config.h"

namespace {

using sg::webconfig::ClientAuth;
using sg::webconfig::LoadedWebConfig;
using sg::webconfig::ParseWebConfig;
using sg::webconfig::TlsVersion;

// The name handed to ParseWebConfig with every text; each error and warning checked below must
// begin with it followed by ": ".
constexpr std::string_view kPath = "/etc/skewgauge/web.yml";
// Loading checks the form of a hash only.
constexpr std::string_view kHash = "$2y$04$flFo.tTW1qdva57vMJd9BuPvkjgs98Rvit1/0LiXvhO16mttq91yW";

// RoundTrip writes the picked spelling into the file and compares it with ClientAuthName of the
// loaded value, so each entry must read back exactly.
constexpr std::array<std::string_view, 5> kClientAuths = {
    "NoClientCert", "RequestClientCert", "RequireAnyClientCert", "VerifyClientCertIfGiven",
    "RequireAndVerifyClientCert"};
// RoundTrip writes kVersions[i] and expects static_cast<TlsVersion>(i) back, so this order must
// follow TlsVersion's values: index 0 loads as TlsVersion 0, and so on.
constexpr std::array<std::string_view, 4> kVersions = {"TLS10", "TLS11", "TLS12", "TLS13"};
// Every entry here and in kCurves must be one that OpenSslCipherName or OpenSslGroupName
// translates, since RoundTrip dereferences the result for each pick.
constexpr std::array<std::string_view, 4> kCiphers = {
    "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384",
    "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"};
constexpr std::array<std::string_view, 4> kCurves = {"X25519", "CurveP256", "CurveP384",
                                                     "CurveP521"};

// RFC 9110's token characters, which a header name is made of.
bool IsTokenChar(char c) {
  // Letters come from sg::IsAlpha, so a byte from 0x80 up is never a token character; for example
  // 'X', '-' and '7' pass while ' ', ':' and '"' fail.
  return sg::IsAlpha(c) || sg::IsDigit(c) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The file's rules for what loads, checked on any result.
void CheckLoaded(const LoadedWebConfig& loaded) {
  const auto& c = loaded.config;
  for (const auto& h : c.headers) {
    FUZZ_CHECK(!h.name.empty());
    for (char ch : h.name) FUZZ_CHECK(IsTokenChar(ch));
    FUZZ_CHECK(h.value.find_first_of("\r\n") == std::string::npos);
    // Content-Length is a valid token yet never loads as a configured header, whatever its case.
    FUZZ_CHECK(!sg::EqualsIgnoreCase(h.name, "Content-Length"));
  }
  for (const auto& u : c.users) FUZZ_CHECK(!sg::webconfig::BcryptProblem(u.hash));
  if (c.rate_limit) {
    // RoundTrip shows that a written zero interval loads as no limit at all rather than as a limit
    // that refuses everything.
    FUZZ_CHECK(c.rate_limit->interval > sg::duration::Duration::zero());
    FUZZ_CHECK(c.rate_limit->burst >= 1);
  }
  if (c.tls) {
    FUZZ_CHECK(c.tls->min_version <= c.tls->max_version);
    FUZZ_CHECK(!c.tls->cert_file.empty() || !c.tls->cert.empty());
    FUZZ_CHECK(!c.tls->key_file.empty() || !c.tls->key.empty());
    FUZZ_CHECK(c.tls->client_allowed_sans.empty() ||
               c.tls->client_auth == ClientAuth::kRequireAnyClientCert ||
               c.tls->client_auth == ClientAuth::kRequireAndVerifyClientCert);
  }
  for (const auto& w : loaded.warnings) FUZZ_CHECK(w.starts_with(std::string(kPath) + ": "));
}

// A YAML double-quoted scalar holding `s`, printable ASCII.
std::string Quoted(std::string_view s) {
  // Only quote and backslash get a backslash, which is enough because Printable yields nothing
  // outside 0x20..0x7E; for example the text a"b is written as "a\"b".
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Printable ASCII, spaces included, at most `max` long.
std::string Printable(FuzzedDataProvider& in, size_t max) {
  std::string s = in.ConsumeRandomLengthString(max);
  // Folds each byte into 0x20..0x7E as ' ' + byte % 95: byte 0 and byte 95 both give ' ', 94 gives
  // '~' and 255 gives 'a'.
  for (char& c : s) c = static_cast<char>(' ' + static_cast<unsigned char>(c) % 95);
  return s;
}

template <size_t N>
std::string_view Pick(FuzzedDataProvider& in, const std::array<std::string_view, N>& from) {
  return from[in.ConsumeIntegralInRange<size_t>(0, N - 1)];
}

// Writes a file from values the input picks and checks what loads of it.
void RoundTrip(FuzzedDataProvider& in) {
  std::string text;
  bool valid = true;

  struct Header {
    std::string name, value;
  };
  std::vector<Header> headers;
  const size_t header_count = in.ConsumeIntegralInRange<size_t>(0, 4);
  for (size_t i = 0; i < header_count; ++i) {
    // A prefix per entry keeps the names apart, so that no two are one header.
    std::string name = "X-" + std::to_string(i) + Printable(in, 12);
    // Only names can break the header rules here: Printable may add a space, colon or quote, none
    // of them token characters, so "X-0a b" is invalid; values are printable ASCII and never hold
    // a line break.
    for (char c : name) valid = valid && IsTokenChar(c);
    headers.push_back({std::move(name), Printable(in, 40)});
  }
  if (!headers.empty()) {
    text += "http_server_config:\n  headers:\n";
    for (const auto& h : headers) text += "    " + Quoted(h.name) + ": " + Quoted(h.value) + "\n";
  }

  std::vector<std::string> users;
  const size_t user_count = in.ConsumeIntegralInRange<size_t>(0, 3);
  // The index prefix keeps the user names distinct, and every user shares kHash.
  for (size_t i = 0; i < user_count; ++i) users.push_back(std::to_string(i) + Printable(in, 16));
  if (!users.empty()) {
    text += "basic_auth_users:\n";
    for (const auto& u : users) text += "  " + Quoted(u) + ": " + Quoted(kHash) + "\n";
  }

  // Interval and burst are drawn whether or not the section is written, so the bytes that follow
  // feed the same later values either way.
  const bool has_rate = in.ConsumeBool();
  const auto interval = std::chrono::milliseconds(in.ConsumeIntegralInRange<int64_t>(0, 100000));
  const int64_t burst = in.ConsumeIntegralInRange<int64_t>(-2, 1000);
  if (has_rate) {
    text += "rate_limit:\n  interval: " + sg::duration::Format(interval) +
            "\n  burst: " + std::to_string(burst) + "\n";
    // Only a positive interval makes a low burst an error: 5ms with burst 0 must fail, while 0ms
    // with burst -2 must load with no rate limit at all.
    if (interval.count() > 0 && burst < 1) valid = false;
  }

  const bool has_tls = in.ConsumeBool();
  const std::string cert = "cert-" + Printable(in, 20);
  const std::string key = "key-" + Printable(in, 20);
  const std::string_view auth = Pick(in, kClientAuths);
  const bool has_ca = in.ConsumeBool();
  const size_t min = in.ConsumeIntegralInRange<size_t>(0, 3);
  const size_t max = in.ConsumeIntegralInRange<size_t>(0, 3);
  std::vector<std::string> sans;
  for (size_t i = in.ConsumeIntegralInRange<size_t>(0, 2); i > 0; --i) {
    sans.push_back(Printable(in, 20));
  }
  std::vector<std::string_view> ciphers, curves;
  for (size_t i = in.ConsumeIntegralInRange<size_t>(0, 3); i > 0; --i) {
    ciphers.push_back(Pick(in, kCiphers));
  }
  for (size_t i = in.ConsumeIntegralInRange<size_t>(0, 3); i > 0; --i) {
    curves.push_back(Pick(in, kCurves));
  }
  const bool prefer = in.ConsumeBool();
  if (has_tls) {
    text += "tls_server_config:\n  cert: " + Quoted(cert) + "\n  key: " + Quoted(key) +
            "\n  client_auth_type: " + std::string(auth) +
            "\n  min_version: " + std::string(kVersions[min]) +
            "\n  max_version: " + std::string(kVersions[max]) +
            "\n  prefer_server_cipher_suites: " + (prefer ? "true" : "false") + "\n";
    // The CA text is derived from cert so that the loaded client_ca can be checked against it.
    if (has_ca) text += "  client_ca: " + Quoted("ca-" + cert) + "\n";
    // Writes a block list under `key`, or nothing for an empty list, which must then load as
    // empty.
    const auto list = [&](const char* key, const auto& values) {
      if (values.empty()) return;
      text += std::string("  ") + key + ":\n";
      for (const auto& v : values) text += "    - " + Quoted(v) + "\n";
    };
    list("client_allowed_sans", sans);
    list("cipher_suites", ciphers);
    list("curve_preferences", curves);
    // Besides the SAN and version rules, a verifying mode needs client_ca and NoClientCert refuses
    // one; for example VerifyClientCertIfGiven without a CA fails, while RequestClientCert with a
    // CA loads.
    const bool verifies = auth == "VerifyClientCertIfGiven" || auth == "RequireAndVerifyClientCert";
    const bool requires_cert =
        auth == "RequireAnyClientCert" || auth == "RequireAndVerifyClientCert";
    if (verifies && !has_ca) valid = false;
    if (auth == "NoClientCert" && has_ca) valid = false;
    if (!sans.empty() && !requires_cert) valid = false;
    if (min > max) valid = false;
  }

  const auto loaded = ParseWebConfig(text, std::string(kPath));
  // A refused file must be one the rules call invalid, and its error must name the file.
  if (!loaded.ok()) {
    FUZZ_CHECK(!valid);
    FUZZ_CHECK(loaded.error().message().starts_with(std::string(kPath) + ": "));
    return;
  }
  FUZZ_CHECK(valid);
  CheckLoaded(*loaded);
  const auto& c = loaded->config;
  FUZZ_CHECK(c.headers.size() == headers.size());
  for (size_t i = 0; i < headers.size(); ++i) {
    FUZZ_CHECK(c.headers[i].name == headers[i].name);
    FUZZ_CHECK(c.headers[i].value == headers[i].value);
  }
  FUZZ_CHECK(c.users.size() == users.size());
  for (size_t i = 0; i < users.size(); ++i) {
    FUZZ_CHECK(c.users[i].name == users[i]);
    FUZZ_CHECK(c.users[i].hash == kHash);
  }
  // A limit loads only when written with a positive interval, and then exactly as written.
  FUZZ_CHECK(c.rate_limit.has_value() == (has_rate && interval.count() > 0));
  if (c.rate_limit) {
    FUZZ_CHECK(c.rate_limit->interval == interval);
    FUZZ_CHECK(c.rate_limit->burst == burst);
  }
  FUZZ_CHECK(c.tls.has_value() == has_tls);
  if (!c.tls) return;
  const auto& t = *c.tls;
  FUZZ_CHECK(t.cert == cert && t.key == key && t.cert_file.empty() && t.key_file.empty());
  FUZZ_CHECK(sg::webconfig::ClientAuthName(t.client_auth) == auth);
  FUZZ_CHECK(t.client_ca == (has_ca ? "ca-" + cert : ""));
  FUZZ_CHECK(t.min_version == static_cast<TlsVersion>(min));
  FUZZ_CHECK(t.max_version == static_cast<TlsVersion>(max));
  FUZZ_CHECK(t.client_allowed_sans == sans);
  // Picks may repeat a name, so equal sizes show duplicates are kept; each loaded entry holds the
  // translated name of the one written at its position.
  FUZZ_CHECK(t.cipher_suites.size() == ciphers.size());
  for (size_t i = 0; i < ciphers.size(); ++i) {
    FUZZ_CHECK(t.cipher_suites[i] == *sg::webconfig::OpenSslCipherName(ciphers[i]));
  }
  FUZZ_CHECK(t.curves.size() == curves.size());
  for (size_t i = 0; i < curves.size(); ++i) {
    FUZZ_CHECK(t.curves[i] == *sg::webconfig::OpenSslGroupName(curves[i]));
  }
  FUZZ_CHECK(t.prefer_server_cipher_suites == prefer);
}

}  // namespace

// The same bytes serve twice: first as raw file text, then as the choices RoundTrip draws to write
// a file of its own.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto loaded = ParseWebConfig(text, std::string(kPath));
  if (loaded.ok()) {
    CheckLoaded(*loaded);
  } else {
    FUZZ_CHECK(loaded.error().message().starts_with(std::string(kPath) + ": "));
  }

  FuzzedDataProvider in(data, size);
  RoundTrip(in);
  return 0;
}
