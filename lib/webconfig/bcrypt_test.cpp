// The bcrypt form and libcrypt's hashing, against known answers from other implementations.

#include "webconfig/bcrypt.h"

#include <gtest/gtest.h>

#include <string>

namespace sg::webconfig {
namespace {

TEST(Bcrypt, FormOfHashes) {
  const std::string body = "flFo.tTW1qdva57vMJd9BuPvkjgs98Rvit1/0LiXvhO16mttq91yW";  // 53
  const struct {
    std::string hash;
    const char* problem;  // null: a bcrypt hash
  } cases[] = {
      {"$2y$04$" + body, nullptr},
      {"$2a$10$" + body, nullptr},
      {"$2b$31$" + body, nullptr},
      {"", "it must start with $2a$, $2b$ or $2y$"},
      {"secret", "it must start with $2a$, $2b$ or $2y$"},
      {"$2x$10$" + body, "it must start with $2a$, $2b$ or $2y$"},
      {"$1$abc$def", "it must start with $2a$, $2b$ or $2y$"},
      {"{SHA}W6ph5Mm5Pz8GgiULbPgzG37mj9g=", "it must start with $2a$, $2b$ or $2y$"},
      {"$2y$", "the cost must be two digits and \"$\""},
      {"$2y$1$" + body, "the cost must be two digits and \"$\""},
      {"$2y$ab$" + body, "the cost must be two digits and \"$\""},
      {"$2y$03$" + body, "the cost must be from 04 to 31"},
      {"$2y$32$" + body, "the cost must be from 04 to 31"},
      {"$2y$10$" + body.substr(1), "it must be 60 characters long"},
      {"$2y$10$" + body + "x", "it must be 60 characters long"},
      {"$2y$10$" + body.substr(1) + "!", "salt and hash must be characters of ./A-Za-z0-9"},
      {"$2y$10$" + body.substr(1) + "\xc3", "salt and hash must be characters of ./A-Za-z0-9"},
  };
  for (const auto& c : cases) {
    auto problem = BcryptProblem(c.hash);
    EXPECT_EQ(problem.value_or("(none)"), c.problem ? c.problem : "(none)") << c.hash;
  }
}

TEST(Bcrypt, HashesAsOtherImplementationsDo) {
  const struct {
    const char* password;
    const char* hash;
  } known[] = {
      // crypt_blowfish's test vectors.
      {"U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"},
      {"U*U*", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.VGOzA784oUp/Z0DY336zx7pLYAy0lwK"},
      {"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789chars after 72 "
       "are ignored",
       "$2a$05$abcdefghijklmnopqrstuu5s2v8.iXieOjg/.AySBTTZIIVFJeBui"},
      // Made by `htpasswd -nbBC 4 prometheus secret` from apache2-utils.
      {"secret", "$2y$04$flFo.tTW1qdva57vMJd9BuPvkjgs98Rvit1/0LiXvhO16mttq91yW"},
  };
  for (const auto& k : known) {
    EXPECT_EQ(Bcrypt(k.password, k.hash), k.hash) << k.password;
    EXPECT_NE(Bcrypt("x" + std::string(k.password), k.hash), k.hash) << k.password;
  }
  // A NUL byte would end the password for crypt(3): "secret\0anything" must not pass as
  // "secret".
  const std::string hash = "$2y$04$flFo.tTW1qdva57vMJd9BuPvkjgs98Rvit1/0LiXvhO16mttq91yW";
  EXPECT_EQ(Bcrypt(std::string("secret\0x", 8), hash), "");
  // Settings libcrypt refuses give nothing, never a hash to compare.
  EXPECT_EQ(Bcrypt("secret", "$2y$03$flFo.tTW1qdva57vMJd9BuPvkjgs98Rvit1/0LiXvhO16mttq91yW"), "");
  EXPECT_EQ(Bcrypt("secret", ""), "");
}

}  // namespace
}  // namespace sg::webconfig
