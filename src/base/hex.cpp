#include "base/hex.h"

namespace zirorez::hex {

std::string lower_case(std::span<const unsigned char> bytes) {
  std::string text;
  text.reserve(2 * bytes.size());
  for (const unsigned char byte : bytes) {
    text += lower_digits[byte >> 4];
    text += lower_digits[byte & 0x0f];
  }
  return text;
}

std::string lower_case(std::string_view bytes) {
  return lower_case(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

}  // namespace zirorez::hex
