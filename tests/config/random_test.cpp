// The secure random source that the start page's nonces come from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "base/random.h"

namespace zirorez::random {
namespace {

bool all_zero(std::span<const unsigned char> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0; });
}

// Some systems hand out large requests in parts (older Linux kernels give at
// most 32 MiB - 1 a call), so the end of a larger buffer shows there whether
// fill keeps asking until the whole span is written.
TEST(RandomFill, FillsEverySizeToTheLastByte) {
  for (const std::size_t size :
       {std::size_t{64}, std::size_t{257}, std::size_t{4096}, std::size_t{33} << 20}) {
    SCOPED_TRACE(size);
    std::vector<unsigned char> bytes(size, 0);
    ASSERT_TRUE(fill(bytes));
    // 64 bytes all zero by chance: probability 2^-512.
    EXPECT_FALSE(all_zero(std::span(bytes).last(64)));
  }
}

TEST(RandomFill, EmptySpanSucceeds) { EXPECT_TRUE(fill({})); }

TEST(RandomFill, TwoFillsDiffer) {
  std::vector<unsigned char> first(16), second(16);
  ASSERT_TRUE(fill(first));
  ASSERT_TRUE(fill(second));
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace zirorez::random
