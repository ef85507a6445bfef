#pragma once

// The names the common web-configuration format gives TLS 1.2 cipher suites and key-exchange
// curves (those of the IANA registry, as in "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"; "X25519",
// "CurveP256"), and OpenSSL's names for the same.

#include <string>
#include <string_view>

#include "base/error.h"

namespace sg::webconfig {

/// OpenSSL's name of the TLS 1.2 suite `name` ("ECDHE-RSA-AES128-GCM-SHA256"). Errors: a suite
/// with a known weakness (RC4, 3DES, CBC with SHA-256) "\"NAME\" is insecure"; a TLS 1.3 suite,
/// which OpenSSL does not let a server restrict this way, "\"NAME\" is a TLS 1.3 suite; only
/// TLS 1.2 suites can be chosen"; any other "\"NAME\" is not a known cipher suite".
Result<std::string> OpenSslCipherName(std::string_view name);

/// OpenSSL's group name of the curve `name`: X25519, CurveP256, CurveP384 or CurveP521. Error:
/// "\"NAME\" is not one of X25519, CurveP256, CurveP384, CurveP521".
Result<std::string> OpenSslGroupName(std::string_view name);

}  // namespace sg::webconfig
