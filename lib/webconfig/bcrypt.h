#pragma once

// bcrypt password hashes: their form, and hashing through the system's libcrypt.

#include <optional>
#include <string>
#include <string_view>

namespace sg::webconfig {

/// Why `hash` is not a bcrypt hash, or nothing when it is one: "$2a$", "$2b$" or "$2y$", a cost
/// of two digits from 04 to 31, "$", then 53 characters of bcrypt's alphabet ./A-Za-z0-9 (the
/// salt and the hash). The reason reads after "hash is not bcrypt: ".
std::optional<std::string> BcryptProblem(std::string_view hash);

/// The 31 characters of a bcrypt hash after its cost and salt: the hash proper, which tells a
/// password from another under the same cost and salt. The salt's last character carries four bits
/// that bcrypt ignores; crypt(3) gives the salt back spelled with them clear, so a stored hash
/// written by a tool that set them differs from the one computed for the right password in that
/// character alone. `hash` must be bcrypt (BcryptProblem gives nothing for it).
std::string_view BcryptHashPart(std::string_view hash);

/// What crypt(3) makes of `password` under `setting`, a bcrypt hash whose salt and cost it takes:
/// the hash stored for a user equals this for their password. Empty when libcrypt refuses the
/// setting, and for a password holding a NUL byte, which crypt(3) would cut short there. Costs
/// what bcrypt costs: about 50 ms of one core at cost 10.
/// Thread safety: may be called from any thread.
std::string Bcrypt(std::string_view password, const std::string& setting);

}  // namespace sg::webconfig
