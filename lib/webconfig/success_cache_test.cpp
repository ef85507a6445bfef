// The cache of successful checks: exact triples, bounded, oldest out first.

#include "webconfig/success_cache.h"

#include <gtest/gtest.h>

namespace sg::webconfig {
namespace {

TEST(SuccessCache, HoldsExactTriplesUpToItsCapacity) {
  SuccessCache cache(3);
  cache.Add("ab", "h", "pw");
  EXPECT_TRUE(cache.Contains("ab", "h", "pw"));
  // The fields keep their bounds: moving bytes between them is another triple.
  EXPECT_FALSE(cache.Contains("a", "bh", "pw"));
  EXPECT_FALSE(cache.Contains("ab", "", "hpw"));
  EXPECT_FALSE(cache.Contains("ab", "h2", "pw"));
  EXPECT_FALSE(cache.Contains("ab", "h", "pw "));
  cache.Add("ab", "h", "pw");
  EXPECT_EQ(cache.size(), 1u);
  cache.Add("u2", "h", "pw");
  cache.Add("u3", "h", "pw");
  cache.Add("u4", "h", "pw");
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_FALSE(cache.Contains("ab", "h", "pw"));
  EXPECT_TRUE(cache.Contains("u2", "h", "pw"));
  EXPECT_TRUE(cache.Contains("u4", "h", "pw"));

  SuccessCache none(0);
  none.Add("ab", "h", "pw");
  EXPECT_FALSE(none.Contains("ab", "h", "pw"));
}

}  // namespace
}  // namespace sg::webconfig
