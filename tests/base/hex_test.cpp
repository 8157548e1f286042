// Bytes as lower-case hexadecimal: every byte value, two digits each, the
// high one first, the same through both of its entries.
#include <gtest/gtest.h>

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "base/hex.h"

namespace zirorez {
namespace {

struct HexCase {
  std::string_view bytes;
  std::string_view text;
};

constexpr HexCase hex_cases[] = {
    {{}, ""},
    {{"\0", 1}, "00"},
    {"\x01\x09\x0a\x0f", "01090a0f"},
    {"\x10\x7f\x80\xa5\xf0\xff", "107f80a5f0ff"},
    {"found", "666f756e64"},
};

TEST(Hex, WritesEachByteAsTwoLowerCaseDigits) {
  for (const HexCase& each : hex_cases) {
    EXPECT_EQ(hex::lower_case(each.bytes), each.text);
    const std::span<const unsigned char> bytes(
        reinterpret_cast<const unsigned char*>(each.bytes.data()), each.bytes.size());
    EXPECT_EQ(hex::lower_case(bytes), each.text);
  }
}

TEST(Hex, WritesEveryByteValue) {
  for (unsigned value = 0; value < 256; ++value) {
    const std::array<unsigned char, 1> byte = {static_cast<unsigned char>(value)};
    const std::string text = hex::lower_case(byte);
    ASSERT_EQ(text.size(), 2u);
    EXPECT_EQ(std::stoul(text, nullptr, 16), value) << text;
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace zirorez
