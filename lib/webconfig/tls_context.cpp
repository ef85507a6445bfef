#include "webconfig/tls_context.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ssl/context.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/errno_text.h"
#include "base/fd_io.h"

namespace sg::webconfig {
namespace {

namespace ssl = boost::asio::ssl;

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// OpenSSL's reason for the last failure on this thread ("no start line"); clears the queue.
std::string Reason() {
  const unsigned long e = ERR_peek_last_error();
  const char* r = e != 0 ? ERR_reason_error_string(e) : nullptr;
  ERR_clear_error();
  return r != nullptr ? r : "unknown error";
}

// " (reason)" for a failure to read a PEM block, or nothing when there was simply none of the
// kind asked for: OpenSSL's "no start line" and "unsupported" say no more than that.
std::string Detail() {
  const unsigned long e = ERR_peek_last_error();
  const bool none = (ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE) ||
                    ERR_GET_REASON(e) == ERR_R_UNSUPPORTED;
  if (e == 0 || none) {
    ERR_clear_error();
    return "";
  }
  return " (" + Reason() + ")";
}

// The last failure was only the end of the PEM blocks.
bool AtEndOfPem() {
  const unsigned long e = ERR_peek_last_error();
  const bool end = ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE;
  if (end) ERR_clear_error();
  return end;
}

// An encrypted key would otherwise make OpenSSL ask for its pass phrase on the terminal. Notes
// in `*encrypted` (when given) that it was asked.
int NoPassphrase(char*, int, int, void* encrypted) {
  if (encrypted != nullptr) *static_cast<bool*>(encrypted) = true;
  return -1;
}

// Accepts any client certificate: for the kinds that ask for one but do not verify it.
int AcceptAny(int, X509_STORE_CTX*) { return 1; }

// The Subject Alternative Names a client certificate may carry, one of which it must.
struct AllowedSans {
  std::vector<std::string> texts;  // DNS names, e-mail addresses and URIs, as written
  std::vector<std::string> ips;    // the entries that are IP addresses, as 4 or 16 bytes
};

AllowedSans MakeAllowedSans(const std::vector<std::string>& entries) {
  AllowedSans out{entries, {}};
  for (const std::string& e : entries) {
    unsigned char bytes[16];
    if (::inet_pton(AF_INET, e.c_str(), bytes) == 1) {
      out.ips.emplace_back(reinterpret_cast<char*>(bytes), 4);
    } else if (::inet_pton(AF_INET6, e.c_str(), bytes) == 1) {
      out.ips.emplace_back(reinterpret_cast<char*>(bytes), 16);
    }
  }
  return out;
}

// An IPv4 address written as IPv6 (::ffff:a.b.c.d) is that IPv4 address.
std::string CanonicalIp(std::string ip) {
  static constexpr char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '\xff', '\xff'};
  if (ip.size() == 16 && ip.compare(0, 12, kMapped, 12) == 0) return ip.substr(12);
  return ip;
}

bool CarriesAllowedSan(X509* cert, const AllowedSans& allowed) {
  auto* names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (names == nullptr) return false;
  bool found = false;
  for (int i = 0; i < sk_GENERAL_NAME_num(names) && !found; ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    const ASN1_STRING* value = nullptr;
    switch (name->type) {
      case GEN_DNS:
      case GEN_EMAIL:
      case GEN_URI:
        value = name->d.ia5;
        break;
      case GEN_IPADD:
        value = name->d.iPAddress;
        break;
      default:
        continue;
    }
    const std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                           static_cast<size_t>(ASN1_STRING_length(value)));
    const std::vector<std::string>& candidates =
        name->type == GEN_IPADD ? allowed.ips : allowed.texts;
    const std::string own = name->type == GEN_IPADD ? CanonicalIp(text) : text;
    for (const std::string& c : candidates) {
      if ((name->type == GEN_IPADD ? CanonicalIp(c) : c) == own) found = true;
    }
  }
  GENERAL_NAMES_free(names);
  return found;
}

// The allowed names live with the context that checks them, and go when OpenSSL frees it.
void FreeAllowedSans(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<AllowedSans*>(ptr);
}

int AllowedSansIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeAllowedSans);
  return index;
}

// The chain is verified (or not) as client_auth_type says; then the certificate itself must
// carry one of the allowed names, or the handshake fails.
int VerifyThenMatchSans(X509_STORE_CTX* store, void* arg) {
  const int verified = X509_verify_cert(store);
  if (verified <= 0) return verified;
  X509* cert = X509_STORE_CTX_get0_cert(store);
  if (cert != nullptr && CarriesAllowedSan(cert, *static_cast<const AllowedSans*>(arg))) return 1;
  X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
  return 0;
}

Status RequireAllowedSans(SSL_CTX* ctx, const std::vector<std::string>& entries) {
  auto allowed = std::make_unique<AllowedSans>(MakeAllowedSans(entries));
  const int index = AllowedSansIndex();
  if (index < 0 || SSL_CTX_set_ex_data(ctx, index, allowed.get()) != 1) {
    return Error("client_allowed_sans: " + Reason());
  }
  SSL_CTX_set_cert_verify_callback(ctx, VerifyThenMatchSans, allowed.release());
  return std::nullopt;
}

// Where a PEM comes from: a file, or text in the web configuration itself.
struct Pem {
  const char* file_key;  // "cert_file"
  const char* text_key;  // "cert"
  const std::string& path;
  const std::string& text;

  // How messages name it: "cert_file /x/s.crt", or only the key for text, whose content (a
  // private key, perhaps) is never shown.
  std::string Name() const {
    return text.empty() ? std::string(file_key) + " " + path : std::string(text_key);
  }
};

Pem CertPem(const TlsServerConfig& c) { return {"cert_file", "cert", c.cert_file, c.cert}; }
Pem KeyPem(const TlsServerConfig& c) { return {"key_file", "key", c.key_file, c.key}; }
Pem CaPem(const TlsServerConfig& c) {
  return {"client_ca_file", "client_ca", c.client_ca_file, c.client_ca};
}

// A memory BIO holding a copy of `data`: one made from a buffer would only borrow it.
Result<Bio> MemoryBio(std::string_view data, const std::string& where) {
  if (data.size() > kMaxPemBytes) {
    return Error(where + "larger than " + std::to_string(kMaxPemBytes) + " bytes");
  }
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || BIO_write(bio.get(), data.data(), static_cast<int>(data.size())) !=
                  static_cast<int>(data.size())) {
    return Error(where + Reason());
  }
  return bio;
}

Result<Bio> ReadPem(const Pem& pem) {
  const std::string where = pem.Name() + ": ";
  if (!pem.text.empty()) return MemoryBio(pem.text, where);
  FileRead file = ReadFileCapped(pem.path, kMaxPemBytes);
  if (file.error != 0) return Error(where + file.call + ": " + ErrnoText(file.error));
  if (file.truncated) {
    return Error(where + "larger than " + std::to_string(kMaxPemBytes) + " bytes");
  }
  return MemoryBio(file.data, where);
}

// The certificate and its chain into `ctx`; the certificate back, for the key check.
Result<Cert> UseCertificate(SSL_CTX* ctx, const Pem& pem) {
  auto bio = ReadPem(pem);
  if (!bio.ok()) return bio.error();
  const std::string where = pem.Name() + ": ";
  Cert leaf(PEM_read_bio_X509_AUX(bio->get(), nullptr, NoPassphrase, nullptr));
  if (!leaf) return Error(where + "no PEM certificate" + Detail());
  if (SSL_CTX_use_certificate(ctx, leaf.get()) != 1) return Error(where + Reason());
  SSL_CTX_clear_chain_certs(ctx);
  while (X509* next = PEM_read_bio_X509(bio->get(), nullptr, NoPassphrase, nullptr)) {
    if (SSL_CTX_add0_chain_cert(ctx, next) != 1) {
      X509_free(next);
      return Error(where + Reason());
    }
  }
  if (!AtEndOfPem()) return Error(where + "malformed chain certificate" + Detail());
  return leaf;
}

Status UseKey(SSL_CTX* ctx, X509* cert, const TlsServerConfig& config) {
  const Pem pem = KeyPem(config);
  auto bio = ReadPem(pem);
  if (!bio.ok()) return bio.error();
  const std::string where = pem.Name();
  bool encrypted = false;
  Pkey key(PEM_read_bio_PrivateKey(bio->get(), nullptr, NoPassphrase, &encrypted));
  if (!key && encrypted) {
    ERR_clear_error();
    return Error(where + ": the key is encrypted; the server needs it without a pass phrase");
  }
  if (!key) return Error(where + ": no PEM private key" + Detail());
  if (X509_check_private_key(cert, key.get()) != 1) {
    ERR_clear_error();
    return Error(where + " does not match " + CertPem(config).Name());
  }
  if (SSL_CTX_use_PrivateKey(ctx, key.get()) != 1) return Error(where + ": " + Reason());
  return std::nullopt;
}

Status UseClientCas(SSL_CTX* ctx, const Pem& pem) {
  auto bio = ReadPem(pem);
  if (!bio.ok()) return bio.error();
  const std::string where = pem.Name() + ": ";
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  int count = 0;
  while (Cert ca{PEM_read_bio_X509(bio->get(), nullptr, NoPassphrase, nullptr)}) {
    if (X509_STORE_add_cert(store, ca.get()) != 1 || SSL_CTX_add_client_CA(ctx, ca.get()) != 1) {
      return Error(where + Reason());
    }
    ++count;
  }
  if (count == 0) return Error(where + "no PEM certificate" + Detail());
  if (!AtEndOfPem()) return Error(where + "malformed certificate" + Detail());
  return std::nullopt;
}

// OpenSSL's list form: "A:B:C".
std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ":") + n;
  return out;
}

int ProtocolVersion(TlsVersion v) {
  switch (v) {
    case TlsVersion::kTls10:
      return TLS1_VERSION;
    case TlsVersion::kTls11:
      return TLS1_1_VERSION;
    case TlsVersion::kTls12:
      return TLS1_2_VERSION;
    case TlsVersion::kTls13:
      break;
  }
  return TLS1_3_VERSION;
}

void SetClientAuth(SSL_CTX* ctx, ClientAuth auth) {
  constexpr int kAsk = SSL_VERIFY_PEER;
  constexpr int kRequire = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
  switch (auth) {
    case ClientAuth::kNoClientCert:
      return SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    case ClientAuth::kRequestClientCert:
      return SSL_CTX_set_verify(ctx, kAsk, AcceptAny);
    case ClientAuth::kRequireAnyClientCert:
      return SSL_CTX_set_verify(ctx, kRequire, AcceptAny);
    case ClientAuth::kVerifyClientCertIfGiven:
      return SSL_CTX_set_verify(ctx, kAsk, nullptr);
    case ClientAuth::kRequireAndVerifyClientCert:
      return SSL_CTX_set_verify(ctx, kRequire, nullptr);
  }
}

}  // namespace

Result<std::shared_ptr<ssl::context>> NewTlsContext(const TlsServerConfig& config) {
  // Errors of an earlier failure on this thread must not be taken for this one's.
  ERR_clear_error();
  std::shared_ptr<ssl::context> context;
  try {
    context = std::make_shared<ssl::context>(ssl::context::tls_server);
  } catch (const boost::system::system_error& e) {
    return Error(std::string("TLS context: ") + e.what());
  }
  SSL_CTX* ctx = context->native_handle();
  SSL_CTX_set_options(ctx, SSL_OP_ALL | SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  if (config.prefer_server_cipher_suites) {
    SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
  }
  if (!config.cipher_suites.empty() &&
      SSL_CTX_set_cipher_list(ctx, Joined(config.cipher_suites).c_str()) != 1) {
    return Error("cipher_suites: " + Reason());
  }
  if (!config.curves.empty() && SSL_CTX_set1_groups_list(ctx, Joined(config.curves).c_str()) != 1) {
    return Error("curve_preferences: " + Reason());
  }
  // Idle connections give their buffers back.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  if (config.min_version < TlsVersion::kTls12) SSL_CTX_set_security_level(ctx, 0);
  if (SSL_CTX_set_min_proto_version(ctx, ProtocolVersion(config.min_version)) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, ProtocolVersion(config.max_version)) != 1) {
    return Error("TLS versions: " + Reason());
  }
  auto cert = UseCertificate(ctx, CertPem(config));
  if (!cert.ok()) return cert.error();
  if (Status err = UseKey(ctx, cert->get(), config)) return *err;
  if (!config.client_ca_file.empty() || !config.client_ca.empty()) {
    if (Status err = UseClientCas(ctx, CaPem(config))) return *err;
  }
  SetClientAuth(ctx, config.client_auth);
  if (!config.client_allowed_sans.empty()) {
    if (Status err = RequireAllowedSans(ctx, config.client_allowed_sans)) return *err;
  }
  // Sessions of connections that sent a certificate may be resumed only with a context id.
  static constexpr unsigned char kSessionContext[] = "webconfig";
  SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
  return context;
}

}  // namespace sg::webconfig
