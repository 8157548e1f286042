// Lower-case hexadecimal, the one way the program writes bytes and numbers
// in base 16: nonces, IPv6 address pieces, and bytes in the tests' output.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zirorez::hex {

// The digits 0 to 15, lower case.
inline constexpr std::string_view lower_digits = "0123456789abcdef";

// `bytes` in lower-case hexadecimal: two digits a byte, the high one first.
std::string lower_case(std::span<const unsigned char> bytes);
std::string lower_case(std::string_view bytes);

}  // namespace zirorez::hex
