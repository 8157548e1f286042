// The system's secure random source on Windows.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

#include "base/random.h"

namespace zirorez::random {
namespace {

TEST(Random, FillsEveryByte) {
  // Two fills of 64 bytes agree with a chance of 2^-512; each of 256 byte
  // values must appear somewhere in 64 KiB unless the source is broken.
  std::vector<unsigned char> first(65536);
  std::vector<unsigned char> second(65536);
  ASSERT_TRUE(fill(first));
  ASSERT_TRUE(fill(second));
  EXPECT_NE(first, second);
  EXPECT_EQ(std::set<unsigned char>(first.begin(), first.end()).size(), 256u);
}

TEST(Random, EmptyAndOddSizes) {
  std::array<unsigned char, 1> none{};
  EXPECT_TRUE(fill(std::span<unsigned char>(none.data(), 0)));
  std::vector<unsigned char> odd(17, 0);
  std::vector<unsigned char> zeros(17, 0);
  ASSERT_TRUE(fill(odd));
  EXPECT_NE(odd, zeros);
}

}  // namespace
}  // namespace zirorez::random
