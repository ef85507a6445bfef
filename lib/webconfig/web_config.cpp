/*
 * Reads and checks the web configuration file. LoadWebConfig reads the file with a size cap and
 * passes its text to ParseWebConfig. ParseWebConfig unmarshals strictly into the Raw structs
 * through the schema Describe builds, then checks each section in turn. Each Check function turns
 * one raw section into its checked form or returns an error. The first error ends parsing,
 * prefixed with the file path and the section's key. Warnings collect in the result and get the
 * path prefix only at the end.
 */
#include "webconfig/web_config.h"

#include <array>
#include <filesystem>
#include <utility>

#include "base/ascii.h"
#include "base/errno_text.h"
#include "base/fd_io.h"
#include "base/quote.h"
#include "webconfig/bcrypt.h"
#include "webconfig/tls_names.h"
#include "yaml/yaml.h"

namespace sg::webconfig {
namespace {

// The names client_auth_type accepts, in the order the error lists them; ClientAuthName reads the
// same table in the other direction.
constexpr std::array<std::pair<ClientAuth, std::string_view>, 5> kClientAuthNames{{
    {ClientAuth::kNoClientCert, "NoClientCert"},
    {ClientAuth::kRequestClientCert, "RequestClientCert"},
    {ClientAuth::kRequireAnyClientCert, "RequireAnyClientCert"},
    {ClientAuth::kVerifyClientCertIfGiven, "VerifyClientCertIfGiven"},
    {ClientAuth::kRequireAndVerifyClientCert, "RequireAndVerifyClientCert"},
}};

// The names min_version and max_version accept; the error lists them in this order.
constexpr std::array<std::pair<TlsVersion, std::string_view>, 4> kTlsVersionNames{{
    {TlsVersion::kTls10, "TLS10"},
    {TlsVersion::kTls11, "TLS11"},
    {TlsVersion::kTls12, "TLS12"},
    {TlsVersion::kTls13, "TLS13"},
}};

// The headers the server itself owns: setting them would break framing, compression or the
// authentication challenge.
constexpr std::array<std::string_view, 7> kReservedHeaders{
    "Content-Type", "Content-Encoding",  "Content-Length",   "Date",
    "Connection",   "Transfer-Encoding", "WWW-Authenticate",
};

// The file as written, before any check. Type names as the common format's implementations
// show them in type errors.
struct RawTls {
  // An empty string stands for an absent key, so CheckTls treats an explicitly empty value the
  // same as a missing one.
  std::string cert_file, key_file, client_auth_type, client_ca_file, min_version, max_version;
  std::string cert, key, client_ca;
  yaml::StringList client_allowed_sans, cipher_suites, curve_preferences;
  // Stays true when the key is left out.
  bool prefer_server_cipher_suites = true;
};

struct RawRateLimit {
  // Zero unless set, which CheckRateLimit reads as no limit.
  duration::Duration interval{0};
  int64_t burst = 0;
};

struct Raw {
  RawTls tls;
  RawRateLimit rate_limit;
  yaml::StringMap headers;
  // ParseWebConfig reads this as whether http2 appeared, and only to warn that it is ignored.
  bool http2 = false;
  yaml::StringMap users;
};

// Binds every key to a field of r by pointer, so the returned Struct fills r in place and must not
// outlive it. The nested sections are moved into the root under their keys.
yaml::Struct Describe(Raw& r) {
  yaml::Struct tls("web.TLSConfig");
  tls.Field("cert_file", &r.tls.cert_file)
      .Field("key_file", &r.tls.key_file)
      .Field("cert", &r.tls.cert)
      .Field("key", &r.tls.key)
      .Field("client_ca", &r.tls.client_ca)
      .Field("client_auth_type", &r.tls.client_auth_type)
      .Field("client_ca_file", &r.tls.client_ca_file)
      .Field("min_version", &r.tls.min_version)
      .Field("max_version", &r.tls.max_version)
      .Field("cipher_suites", &r.tls.cipher_suites)
      .Field("curve_preferences", &r.tls.curve_preferences)
      .Field("prefer_server_cipher_suites", &r.tls.prefer_server_cipher_suites)
      .Field("client_allowed_sans", &r.tls.client_allowed_sans);
  yaml::Struct http("web.HTTPConfig");
  http.Field("headers", &r.headers).Ignore("http2", &r.http2);
  yaml::Struct rate("web.RateLimitConfig");
  rate.Field("interval", &r.rate_limit.interval).Field("burst", &r.rate_limit.burst);
  yaml::Struct root("web.Config");
  root.Field("tls_server_config", std::move(tls))
      .Field("rate_limit", std::move(rate))
      .Field("http_server_config", std::move(http))
      .Field("basic_auth_users", &r.users);
  return root;
}

// Exact, case-sensitive search; nullopt when no name matches.
template <typename T, size_t N>
std::optional<T> FromName(const std::array<std::pair<T, std::string_view>, N>& names,
                          std::string_view name) {
  for (const auto& [value, n] : names) {
    if (n == name) return value;
  }
  return std::nullopt;
}

// Joins the names with ", " in table order, e.g. "TLS10, TLS11, TLS12, TLS13".
template <typename T, size_t N>
std::string NameList(const std::array<std::pair<T, std::string_view>, N>& names) {
  std::string out;
  for (const auto& [value, n] : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

// A relative file name is relative to the folder of the web configuration file.
std::string Resolve(const std::string& file, const std::string& config_path) {
  // An empty name stays empty so an unset file stays unset, and an absolute name passes as given.
  // With config_path "/etc/sg/web.yml" and file "tls/a.crt" the result is "/etc/sg/tls/a.crt". A
  // bare config_path such as "web.yml" has an empty parent, so the file stays relative to the
  // working directory.
  if (file.empty() || std::filesystem::path(file).is_absolute()) return file;
  return (std::filesystem::path(config_path).parent_path() / file).string();
}

// An empty name yields fallback, so CheckTls turns an unset min_version into TLS12 and an unset
// max_version into TLS13.
Result<TlsVersion> Version(const char* key, const std::string& name, TlsVersion fallback) {
  if (name.empty()) return fallback;
  if (auto v = FromName(kTlsVersionNames, name)) return *v;
  return Error(std::string(key) + " " + Quote(name) + " is not one of " +
               NameList(kTlsVersionNames));
}

// The TLS section, or nothing when it sets neither certificate nor key nor any other setting.
Result<std::optional<TlsServerConfig>> CheckTls(const RawTls& raw, const std::string& path) {
  // Each PEM comes from a file or from the text here, not both: which one would win is not
  // for the reader of the file to guess.
  const std::pair<const std::string*, const std::string*> forms[] = {
      {&raw.cert_file, &raw.cert},
      {&raw.key_file, &raw.key},
      {&raw.client_ca_file, &raw.client_ca}};
  // Parallel to forms: names[i] holds the two keys of forms[i] and is used only in the error.
  const char* const names[][2] = {
      {"cert_file", "cert"}, {"key_file", "key"}, {"client_ca_file", "client_ca"}};
  for (size_t i = 0; i < std::size(forms); ++i) {
    if (!forms[i].first->empty() && !forms[i].second->empty()) {
      return Error(std::string(names[i][0]) + " and " + names[i][1] +
                   " are both set; give one of them");
    }
  }
  // Either form counts as present, so cert_file together with an inline key is accepted.
  const bool has_cert = !raw.cert_file.empty() || !raw.cert.empty();
  const bool has_key = !raw.key_file.empty() || !raw.key.empty();
  if (has_cert != has_key) {
    // Named in the form given, the missing one in the same form.
    const bool files = has_cert ? !raw.cert_file.empty() : !raw.key_file.empty();
    const char* cert = files ? "cert_file" : "cert";
    const char* key = files ? "key_file" : "key";
    return Error(has_cert ? std::string(cert) + " is set but " + key + " is not"
                          : std::string(key) + " is set but " + cert + " is not");
  }
  // Without a certificate the rest of the section must be empty too; any other setting is an error
  // rather than being dropped. prefer_server_cipher_suites is not checked, since a bool cannot
  // show whether it was written.
  if (!has_cert) {
    const std::pair<const char*, const std::string*> others[] = {
        {"client_auth_type", &raw.client_auth_type},
        {"client_ca_file", &raw.client_ca_file},
        {"client_ca", &raw.client_ca},
        {"min_version", &raw.min_version},
        {"max_version", &raw.max_version},
    };
    for (const auto& [key, value] : others) {
      if (!value->empty()) return Error(std::string(key) + " needs cert_file and key_file");
    }
    const std::pair<const char*, const yaml::StringList*> lists[] = {
        {"client_allowed_sans", &raw.client_allowed_sans},
        {"cipher_suites", &raw.cipher_suites},
        {"curve_preferences", &raw.curve_preferences},
    };
    for (const auto& [key, value] : lists) {
      if (!value->empty()) return Error(std::string(key) + " needs cert_file and key_file");
    }
    return std::optional<TlsServerConfig>();
  }
  // Inline PEM text is copied unchanged; only the file names are resolved.
  TlsServerConfig tls;
  tls.cert_file = Resolve(raw.cert_file, path);
  tls.key_file = Resolve(raw.key_file, path);
  tls.cert = raw.cert;
  tls.key = raw.key;
  tls.client_ca = raw.client_ca;
  tls.client_ca_file = Resolve(raw.client_ca_file, path);
  // When unset, tls.client_auth keeps whatever value TlsServerConfig starts with.
  if (!raw.client_auth_type.empty()) {
    auto auth = FromName(kClientAuthNames, raw.client_auth_type);
    if (!auth) {
      return Error("client_auth_type " + Quote(raw.client_auth_type) + " is not one of " +
                   NameList(kClientAuthNames));
    }
    tls.client_auth = *auth;
  }
  // Only the two verifying kinds need a CA to check against.
  const bool verifies = tls.client_auth == ClientAuth::kVerifyClientCertIfGiven ||
                        tls.client_auth == ClientAuth::kRequireAndVerifyClientCert;
  if (verifies && tls.client_ca_file.empty() && tls.client_ca.empty()) {
    return Error("client_auth_type " + std::string(ClientAuthName(tls.client_auth)) +
                 " needs client_ca_file or client_ca");
  }
  // The error names client_ca when it is set, else client_ca_file.
  if (tls.client_auth == ClientAuth::kNoClientCert &&
      (!tls.client_ca_file.empty() || !tls.client_ca.empty())) {
    return Error(std::string(tls.client_ca.empty() ? "client_ca_file" : "client_ca") +
                 " is set but client_auth_type is NoClientCert");
  }
  // The other kinds let a client in without a certificate, so there would be nothing to match.
  const bool requires_cert = tls.client_auth == ClientAuth::kRequireAnyClientCert ||
                             tls.client_auth == ClientAuth::kRequireAndVerifyClientCert;
  if (!raw.client_allowed_sans.empty() && !requires_cert) {
    return Error(
        "client_allowed_sans needs client_auth_type RequireAnyClientCert or "
        "RequireAndVerifyClientCert, not " +
        std::string(ClientAuthName(tls.client_auth)));
  }
  tls.client_allowed_sans = raw.client_allowed_sans;
  // Names are mapped in the file's order, and duplicates are kept. The first unknown or refused
  // name fails the section, with its error prefixed by the key.
  for (const std::string& name : raw.cipher_suites) {
    auto openssl = OpenSslCipherName(name);
    if (!openssl.ok()) return openssl.error().Wrap("cipher_suites: ");
    tls.cipher_suites.push_back(std::move(*openssl));
  }
  for (const std::string& name : raw.curve_preferences) {
    auto openssl = OpenSslGroupName(name);
    if (!openssl.ok()) return openssl.error().Wrap("curve_preferences: ");
    tls.curves.push_back(std::move(*openssl));
  }
  tls.prefer_server_cipher_suites = raw.prefer_server_cipher_suites;
  // Versions are checked after suites and curves, so a bad suite is reported before a bad version.
  auto min = Version("min_version", raw.min_version, TlsVersion::kTls12);
  if (!min.ok()) return min.error();
  auto max = Version("max_version", raw.max_version, TlsVersion::kTls13);
  if (!max.ok()) return max.error();
  // Equal versions pass, so min and max both TLS13 pins a single version.
  if (*min > *max) {
    return Error("min_version " + std::string(TlsVersionName(*min)) + " is above max_version " +
                 std::string(TlsVersionName(*max)));
  }
  tls.min_version = *min;
  tls.max_version = *max;
  return std::optional<TlsServerConfig>(std::move(tls));
}

// Nothing when the interval is 0, as the format turns the limit off.
Result<std::optional<RateLimit>> CheckRateLimit(const RawRateLimit& raw) {
  // A negative interval is an error. Zero turns the limit off before burst is looked at, so a
  // burst of 0 with no interval passes.
  if (raw.interval < duration::Duration::zero()) return Error("interval may not be negative");
  if (raw.interval == duration::Duration::zero()) return std::optional<RateLimit>();
  // Example: interval 1s with burst left out gives burst 0 and this error.
  if (raw.burst < 1) {
    return Error("burst " + std::to_string(raw.burst) +
                 " would refuse every request; it must be at least 1");
  }
  return std::optional<RateLimit>(RateLimit{raw.interval, raw.burst});
}

// RFC 9110's token characters.
bool IsTokenChar(char c) {
  // Letters, digits and the listed symbols only; a space or a colon makes the name invalid.
  return IsAlpha(c) || IsDigit(c) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A field value may hold visible characters, spaces and tabs, and bytes from 0x80 up; a CR or
// LF would end the header and start another.
bool IsValidValue(std::string_view v) {
  for (char c : v) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass because the test is unsigned. Only control bytes below 0x20 other
    // than tab, and DEL, are refused.
    if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
  }
  return true;
}

Result<std::vector<Header>> CheckHeaders(const yaml::StringMap& raw) {
  std::vector<Header> headers;
  // Each entry is checked in this order: name is a token, name not reserved, value valid, name not
  // a duplicate. The result keeps the file's order.
  for (const auto& [name, value] : raw) {
    bool token = !name.empty();
    for (char c : name) token = token && IsTokenChar(c);
    if (!token) return Error(Quote(name) + " is not a header name");
    for (std::string_view reserved : kReservedHeaders) {
      // Case-insensitive, so "content-length" is refused like "Content-Length".
      if (EqualsIgnoreCase(name, reserved)) return Error(name + " may not be set");
    }
    if (!IsValidValue(value)) return Error("the value of " + name + " holds a control character");
    // Compares against every header kept so far, ignoring case: "X-A" followed by "x-a" fails, and
    // the error names both spellings.
    for (const Header& h : headers) {
      if (EqualsIgnoreCase(h.name, name)) return Error(h.name + " and " + name + " are one header");
    }
    headers.push_back({name, value});
  }
  return headers;
}

// Users are named by their place in the file: a user name is not to be logged.
Result<std::vector<User>> CheckUsers(const yaml::StringMap& raw,
                                     std::vector<std::string>& warnings) {
  std::vector<User> users;
  users.reserve(raw.size());
  // Entries are numbered from 1 in messages. Duplicate names are not checked and are kept in
  // order.
  for (size_t i = 0; i < raw.size(); ++i) {
    const auto& [name, hash] = raw[i];
    const std::string entry = "entry " + std::to_string(i + 1) + ": ";
    // A hash BcryptProblem objects to ends parsing with its reason; the first bad entry wins.
    if (auto problem = BcryptProblem(hash)) {
      return Error(entry + "hash is not bcrypt: " + *problem);
    }
    // Only a warning: the entry is still kept.
    if (name.find(':') != std::string::npos) {
      warnings.push_back("basic_auth_users: " + entry +
                         "a user name holding \":\" can never log in, as basic authentication "
                         "ends the name at the first \":\"");
    }
    users.push_back({name, hash});
  }
  return users;
}

}  // namespace

// Empty for a value not in the table; TlsVersionName does the same.
std::string_view ClientAuthName(ClientAuth auth) {
  for (const auto& [value, name] : kClientAuthNames) {
    if (value == auth) return name;
  }
  return "";
}

std::string_view TlsVersionName(TlsVersion version) {
  for (const auto& [value, name] : kTlsVersionNames) {
    if (value == version) return name;
  }
  return "";
}

Result<LoadedWebConfig> ParseWebConfig(std::string_view text, const std::string& path) {
  const std::string prefix = path + ": ";
  Raw raw;
  yaml::Limits limits;
  limits.max_input_bytes = kMaxWebConfigBytes;
  // The parser gets the same byte cap, so text passed in directly is bounded like a file read from
  // disk.
  if (Status err = yaml::UnmarshalStrict(text, Describe(raw), limits)) return err->Wrap(prefix);

  LoadedWebConfig out;
  // Settings read only to warn about; each one that appeared adds a warning.
  const std::pair<const char*, bool> ignored[] = {
      {"http_server_config: http2", raw.http2},
  };
  for (const auto& [key, seen] : ignored) {
    if (seen) out.warnings.push_back(std::string(key) + " is not supported and is ignored");
  }
  // Sections are checked in a fixed order: TLS, headers, rate limit, users. The first failure
  // returns at once, and any warnings gathered so far are dropped with it.
  auto tls = CheckTls(raw.tls, path);
  if (!tls.ok()) return tls.error().Wrap(prefix + "tls_server_config: ");
  out.config.tls = std::move(*tls);
  auto headers = CheckHeaders(raw.headers);
  if (!headers.ok()) return headers.error().Wrap(prefix + "http_server_config: headers: ");
  out.config.headers = std::move(*headers);
  auto rate_limit = CheckRateLimit(raw.rate_limit);
  if (!rate_limit.ok()) return rate_limit.error().Wrap(prefix + "rate_limit: ");
  out.config.rate_limit = *rate_limit;
  // CheckUsers appends its warnings after the ones for ignored keys.
  auto users = CheckUsers(raw.users, out.warnings);
  if (!users.ok()) return users.error().Wrap(prefix + "basic_auth_users: ");
  out.config.users = std::move(*users);
  // Prefixing here covers the warnings from every step at once.
  for (std::string& w : out.warnings) w.insert(0, prefix);
  return out;
}

Result<LoadedWebConfig> LoadWebConfig(const std::string& path) {
  // Capped read: a file over the cap comes back marked truncated rather than read whole.
  FileRead file = ReadFileCapped(path, kMaxWebConfigBytes);
  if (file.error != 0) {
    return Error(path + ": " + file.call + ": " + ErrnoText(file.error));
  }
  // A truncated read is refused rather than parsed in part.
  if (file.truncated) {
    return Error(path + ": larger than " + std::to_string(kMaxWebConfigBytes) + " bytes");
  }
  return ParseWebConfig(file.data, path);
}

}  // namespace sg::webconfig
