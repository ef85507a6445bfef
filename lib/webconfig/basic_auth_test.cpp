// Basic authentication: outcomes, which checks run the hasher (a counting fake stands in for
// bcrypt), the bounded cache, and checks from many threads at once.

#include "webconfig/basic_auth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace sg::webconfig {
namespace {

// The Authorization value for "user:password".
std::string Basic(const std::string& credentials) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "Basic ";
  size_t i = 0;
  for (; i + 2 < credentials.size(); i += 3) {
    const auto n = static_cast<unsigned>(static_cast<unsigned char>(credentials[i])) << 16 |
                   static_cast<unsigned>(static_cast<unsigned char>(credentials[i + 1])) << 8 |
                   static_cast<unsigned>(static_cast<unsigned char>(credentials[i + 2]));
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
  }
  const size_t rest = credentials.size() - i;
  if (rest > 0) {
    unsigned n = static_cast<unsigned>(static_cast<unsigned char>(credentials[i])) << 16;
    if (rest == 2) n |= static_cast<unsigned>(static_cast<unsigned char>(credentials[i + 1])) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// A stand-in for bcrypt whose "hash" of a password is readable, and which counts its runs and
// notes whether two ever overlapped.
struct FakeHasher {
  std::atomic<int> calls{0};
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};

  BasicAuth::Hasher Get() {
    return [this](std::string_view password, const std::string&) {
      if (running.fetch_add(1) != 0) overlapped = true;
      ++calls;
      std::this_thread::yield();
      running.fetch_sub(1);
      return "hash:" + std::string(password);
    };
  }
};

TEST(BasicAuth, OutcomesAndBcryptRuns) {
  FakeHasher fake;
  const BasicAuth auth({{"alice", "hash:secret"}, {"bob", "hash:other"}, {"carol", "hash:a:b"}},
                       fake.Get());
  const struct {
    std::optional<std::string> header;
    AuthResult want;
    int runs;  // hasher calls this check costs
  } steps[] = {
      {std::nullopt, AuthResult::kMissing, 0},
      {"Bearer abc", AuthResult::kMalformed, 0},
      {"Basic !!!!", AuthResult::kMalformed, 0},
      {Basic("alice"), AuthResult::kMalformed, 0},
      {Basic("alice:secret"), AuthResult::kGranted, 1},
      // Remembered: no second run.
      {Basic("alice:secret"), AuthResult::kGranted, 0},
      // Failures are not remembered: each costs a run.
      {Basic("alice:wrong"), AuthResult::kDenied, 1},
      {Basic("alice:wrong"), AuthResult::kDenied, 1},
      {Basic("alice:"), AuthResult::kDenied, 1},
      // Another user's password, a user in another case, an unknown user: runs all the same.
      {Basic("bob:secret"), AuthResult::kDenied, 1},
      {Basic("Alice:secret"), AuthResult::kDenied, 1},
      {Basic("mallory:secret"), AuthResult::kDenied, 1},
      {Basic("mallory:secret"), AuthResult::kDenied, 1},
      // The password is all after the first colon.
      {Basic("carol:a:b"), AuthResult::kGranted, 1},
      {Basic("bob:other"), AuthResult::kGranted, 1},
      {Basic("alice:secret"), AuthResult::kGranted, 0},
  };
  for (const auto& s : steps) {
    const int before = fake.calls;
    std::optional<std::string_view> header;
    if (s.header) header = *s.header;
    EXPECT_EQ(auth.Check(header), s.want) << s.header.value_or("(none)");
    EXPECT_EQ(fake.calls - before, s.runs) << s.header.value_or("(none)");
  }
}

TEST(BasicAuth, CheckCachedAnswersOnlyWithoutBcrypt) {
  FakeHasher fake;
  const BasicAuth auth({{"alice", "hash:secret"}}, fake.Get());
  const std::string right = Basic("alice:secret");
  EXPECT_EQ(auth.CheckCached(std::nullopt), AuthResult::kMissing);
  EXPECT_EQ(auth.CheckCached("Digest x"), AuthResult::kMalformed);
  EXPECT_EQ(auth.CheckCached(right), std::nullopt);
  EXPECT_EQ(auth.CheckCached(Basic("alice:wrong")), std::nullopt);
  EXPECT_EQ(fake.calls, 0);
  EXPECT_EQ(auth.Check(right), AuthResult::kGranted);
  EXPECT_EQ(auth.CheckCached(right), AuthResult::kGranted);
  EXPECT_EQ(auth.CheckCached(Basic("alice:wrong")), std::nullopt);
  EXPECT_EQ(fake.calls, 1);
}

TEST(BasicAuth, TheCacheHoldsTheNewestSuccesses) {
  FakeHasher fake;
  const BasicAuth auth({{"a", "hash:1"}, {"b", "hash:2"}, {"c", "hash:3"}}, fake.Get(), 2);
  for (const char* c : {"a:1", "b:2", "c:3"}) EXPECT_EQ(auth.Check(Basic(c)), AuthResult::kGranted);
  EXPECT_EQ(fake.calls, 3);
  // "a" made room for "c"; "c" is still held.
  EXPECT_EQ(auth.Check(Basic("c:3")), AuthResult::kGranted);
  EXPECT_EQ(fake.calls, 3);
  EXPECT_EQ(auth.Check(Basic("a:1")), AuthResult::kGranted);
  EXPECT_EQ(fake.calls, 4);
}

TEST(BasicAuth, RealBcrypt) {
  // `htpasswd -nbBC 4 prometheus secret`.
  const BasicAuth auth(std::vector<User>{
      {"prometheus", "$2y$04$flFo.tTW1qdva57vMJd9BuPvkjgs98Rvit1/0LiXvhO16mttq91yW"}});
  EXPECT_EQ(auth.CheckCached(Basic("prometheus:secret")), std::nullopt);
  EXPECT_EQ(auth.Check(Basic("prometheus:secret")), AuthResult::kGranted);
  EXPECT_EQ(auth.CheckCached(Basic("prometheus:secret")), AuthResult::kGranted);
  EXPECT_EQ(auth.Check(Basic("prometheus:Secret")), AuthResult::kDenied);
  EXPECT_EQ(auth.Check(Basic("other:secret")), AuthResult::kDenied);
  EXPECT_EQ(auth.Check(Basic(std::string("prometheus:secret\0", 18))), AuthResult::kDenied);
}

TEST(BasicAuth, SaltSpelledWithTheBitsBcryptIgnores) {
  // The salt's last character "u" carries two bits of the salt and four that bcrypt ignores:
  // "v" to "9" spell the same salt, as other tools may write it; "t" and "." do not.
  const std::string base = "$2y$04$flFo.tTW1qdva57vMJd9BuPvkjgs98Rvit1/0LiXvhO16mttq91yW";
  const struct {
    char last;
    AuthResult want;
  } cases[] = {
      {'u', AuthResult::kGranted}, {'v', AuthResult::kGranted}, {'z', AuthResult::kGranted},
      {'0', AuthResult::kGranted}, {'9', AuthResult::kGranted}, {'t', AuthResult::kDenied},
      {'.', AuthResult::kDenied},
  };
  for (const auto& c : cases) {
    std::string hash = base;
    hash[28] = c.last;
    SCOPED_TRACE(hash);
    ASSERT_EQ(BcryptProblem(hash), std::nullopt);
    const BasicAuth auth(std::vector<User>{{"prometheus", hash}});
    EXPECT_EQ(auth.Check(Basic("prometheus:secret")), c.want);
    EXPECT_EQ(auth.Check(Basic("prometheus:Secret")), AuthResult::kDenied);
  }
}

TEST(BasicAuth, ManyThreadsAtOnce) {
  FakeHasher fake;
  const BasicAuth auth({{"a", "hash:1"}, {"b", "hash:2"}, {"c", "hash:3"}}, fake.Get());
  const struct {
    std::string header;
    AuthResult want;
  } mix[] = {
      {Basic("a:1"), AuthResult::kGranted}, {Basic("b:2"), AuthResult::kGranted},
      {Basic("c:3"), AuthResult::kGranted}, {Basic("a:2"), AuthResult::kDenied},
      {Basic("d:1"), AuthResult::kDenied},  {"Basic #", AuthResult::kMalformed},
  };
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const auto& m = mix[static_cast<size_t>(t + i) % std::size(mix)];
        if (auth.Check(m.header) != m.want) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_FALSE(fake.overlapped) << "two hasher runs at once";
  // Every denial ran the hasher; successes ran it at most once per user and thread (threads may
  // miss the cache together before the first of them fills it).
  const int denials = kThreads * kRounds * 2 / static_cast<int>(std::size(mix));
  EXPECT_GE(fake.calls, denials + 3);
  EXPECT_LE(fake.calls, denials + 3 * kThreads);
}

}  // namespace
}  // namespace sg::webconfig
