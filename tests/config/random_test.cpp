// The secure random source that the start page's nonces come from.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <set>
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

// Each of 256 byte values must appear somewhere in 64 KiB unless the source
// is broken; two such fills agree with a chance of 2^-524288.
TEST(RandomFill, FillsEveryByte) {
  std::vector<unsigned char> first(65536);
  std::vector<unsigned char> second(65536);
  ASSERT_TRUE(fill(first));
  ASSERT_TRUE(fill(second));
  EXPECT_NE(first, second);
  EXPECT_EQ(std::set<unsigned char>(first.begin(), first.end()).size(), 256u);
}

TEST(RandomFill, EmptyAndOddSizes) {
  std::array<unsigned char, 1> none{};
  EXPECT_TRUE(fill(std::span<unsigned char>(none.data(), 0)));
  std::vector<unsigned char> odd(17, 0);
  std::vector<unsigned char> zeros(17, 0);
  ASSERT_TRUE(fill(odd));
  EXPECT_NE(odd, zeros);
}

TEST(RandomFill, TwoFillsDiffer) {
  std::vector<unsigned char> first(16), second(16);
  ASSERT_TRUE(fill(first));
  ASSERT_TRUE(fill(second));
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace zirorez::random
